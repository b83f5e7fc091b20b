// Fuzz target: a FAT12 diskette image from any bytes. The boot sector is
// parsed, then the image is used as a volume: label, free space, every file
// read, a file written, sought past its end and removed. Nothing may be read
// or written outside the image, and no chain may loop.
// Links with q32krnld and osvwin.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/q32/fat12_layout.h"
#include "platform/q32/volume.h"

namespace {

const std::string& imagePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz-fat12-XXXXXX";
        if (!::mkdtemp(dir)) ::abort();
        return std::string(dir) + "/RESCUE1.IMG";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (4u << 20)) return 0;
    (void)osv::q32::parseFat12BootSector(std::span(data, size), size);
    {
        std::ofstream out(imagePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto volume = osv::q32::openImageVolume(imagePath());
    std::string label;
    (void)volume->label(label);
    std::uint64_t free = 0;
    (void)volume->freeBytes(free);
    std::vector<osv::q32::VolumeEntry> entries;
    if (volume->list(entries) == osv::q32::VolumeStatus::Ok) {
        for (const auto& e : entries) {
            std::vector<std::uint8_t> bytes;
            (void)osv::q32::readVolumeFile(*volume, e.name, bytes, 1u << 20);
        }
    }
    std::unique_ptr<osv::q32::VolumeFile> file;
    if (volume->create("FUZZ.DAT", file) == osv::q32::VolumeStatus::Ok) {
        std::uint8_t block[700] = {1, 2, 3};
        std::size_t n = 0;
        (void)file->seek(1000);
        (void)file->write(block, n);
        (void)file->seek(0);
        (void)file->write(block, n);
        (void)file->close();
        file.reset();
        (void)volume->remove("FUZZ.DAT");
    }
    if (!entries.empty()) (void)volume->remove(entries.front().name);
    return 0;
}

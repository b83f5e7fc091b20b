// Recorded CMOS and BIOS images and the geometry setting, from outside. The
// input becomes the machine's CMOS image (either form), its BIOS image and
// the text of its geometry setting: a byte is read only where the image
// holds it, a size that is no image is refused, and the BIOS fingerprint is
// read whatever the 48 bytes are.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/q32/machine_sources.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/machine_data_layout.h"

namespace {

void put(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static osv::testing::TempRoot root;
    static const auto key =
        osv::win::Registry::create(osv::win::RegRoot::LocalMachine, osv::q32::kMachineKey);
    static const std::filesystem::path cmosPath = root.dir() / "cmos.bin";
    static const std::filesystem::path biosPath = root.dir() / "bios.bin";
    static bool once = [] {
        osv::q32::setRtcReader([](std::uint8_t b[14]) {
            for (int i = 0; i < 14; ++i) b[i] = static_cast<std::uint8_t>(0xE0 + i);
            return true;
        });
        key.writeString("CMOS", cmosPath.string());
        key.writeString("BIOS", biosPath.string());
        return true;
    }();
    (void)once;

    FuzzedDataProvider in(data, size);
    const bool nvram = in.ConsumeBool();
    const std::string geometry = in.ConsumeRandomLengthString(24);
    auto cmos = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 140));
    auto bios = in.ConsumeRemainingBytes<std::uint8_t>();
    if (bios.size() > 70000) bios.resize(70000);
    put(cmosPath, cmos);
    put(biosPath, bios);
    key.writeString("CMOSForm", nvram ? "nvram" : "image");

    for (std::uint32_t i = 0; i < 130; ++i) {
        std::uint8_t v = 0;
        bool ok = CMOSRead(i, &v) != 0;
        bool expected = nvram ? (i < 14 || (i < 128 && i - 14 < cmos.size()))
                              : ((cmos.size() == 64 || cmos.size() == 128) && i < cmos.size());
        OSV_FUZZ_CHECK(ok == expected);
        if (ok) {
            OSV_FUZZ_CHECK(v == (nvram ? (i < 14 ? 0xE0 + i : cmos[i - 14]) : cmos[i]));
        }
    }
    std::uint8_t tail[48];
    bool ok = MemCopyPhysical(0xF000, 0xFFD0, tail, sizeof tail) != 0;
    OSV_FUZZ_CHECK(ok == (bios.size() == 48 || bios.size() == 65536));
    if (ok) {
        auto f = osv::tobrinel::biosFingerprint(tail);
        OSV_FUZZ_CHECK(f.text[0] == ' ' && f.text[5] == 0);
    }

    if (auto g = osv::q32::parseGeometry(geometry)) {
        OSV_FUZZ_CHECK(g->cylinders >= 1 && g->cylinders <= 65535 && g->heads >= 1 && g->heads <= 255 &&
                       g->sectors >= 1 && g->sectors <= 63);
    }
    return 0;
}

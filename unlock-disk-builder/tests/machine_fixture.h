#pragma once
// A machine for the machine-data tests: a fresh root, a clock standing at a
// known local time, a 64-byte CMOS image and a 48-byte BIOS image named in
// the machine's settings, and helpers for disks and fixed drives.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/q32/drive_table.h"
#include "platform/q32/machine_sources.h"
#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/machine_data_layout.h"

namespace osv::tobrinel::testing {

namespace fs = std::filesystem;

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes and modification time of a file, to show it was not touched.
struct FileState {
    std::vector<std::uint8_t> bytes;
    struct timespec mtime {};
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
inline FileState stateOf(const fs::path& path) {
    FileState s;
    s.bytes = readBytes(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    s.mtime = st.st_mtim;
    return s;
}

class MachineFixture {
  public:
    // 2031-11-28 17:05:42 local time (UTC+1).
    MachineFixture()
        : clock_(win::WallTime{std::chrono::sys_days{std::chrono::year{2031} / 11 / 28} +
                               std::chrono::hours{16} + std::chrono::minutes{5} + std::chrono::seconds{42}}),
          scoped_(clock_) {
        clock_.setUtcOffset(std::chrono::hours{1});
        for (std::size_t i = 0; i < cmos.size(); ++i) cmos[i] = static_cast<std::uint8_t>(0xC0 ^ (i * 3));
        for (std::size_t i = 0; i < bios.size(); ++i) bios[i] = static_cast<std::uint8_t>(0x80 + i * 5);
        bios[1] = '0';
        bios[2] = '6';
        bios[3] = '/';
        bios[4] = '2';
        cmosImage = dir() / "machine" / "cmos.bin";
        biosImage = dir() / "machine" / "bios.bin";
        fs::create_directories(dir() / "machine");
        writeBytes(cmosImage, cmos);
        writeBytes(biosImage, bios);
        setting("CMOS", cmosImage.string());
        setting("BIOS", biosImage.string());
    }

    const fs::path& dir() const { return root_.dir(); }
    win::Registry machineKey() const {
        return win::Registry::create(win::RegRoot::LocalMachine, q32::kMachineKey);
    }
    void setting(const std::string& name, const std::string& value) const {
        machineKey().writeString(name, value);
    }
    void clearSetting(const std::string& name) const { machineKey().deleteValue(name); }

    // The stamp every header of this machine carries.
    HeaderStamp expectedStamp() const {
        HeaderStamp s;
        s.month = 11;
        s.day = 28;
        s.year = 2031;
        s.hour = 17;
        s.minute = 5;
        s.dosVersion = 0x0007;
        // Worked out here rather than by the code under test: the 48 bytes,
        // less F000:FFD0 and F000:FFF1..FFF4.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 48; ++i) {
            if (i == 0 || (i >= 0x21 && i <= 0x24)) continue;
            sum += bios[i];
        }
        s.bios.checksum = sum;
        s.bios.text = {' ', '0', '6', '/', '2', 0};
        return s;
    }

    // Drive A: a 1.44 MB floppy drive on images in `floppy/A`, C: the boot
    // folder; fixed drives with a volume are added with fixedDrive().
    void standardDrives() const {
        q32::DriveEntry a;
        a.letter = 'A';
        a.type = q32::kDriveTypeFloppy;
        a.floppyType = 4;
        a.imageFolder = (dir() / "floppy" / "A").string();
        q32::writeDriveEntry(a);
        fixedDrive('C', "boot", "");
    }
    void fixedDrive(char letter, const std::string& folder, const std::string& volume) const {
        q32::DriveEntry e;
        e.letter = letter;
        e.type = q32::kDriveTypeFixed;
        e.folder = (dir() / folder).string();
        fs::create_directories(e.folder);
        q32::writeDriveEntry(e);
        auto key =
            win::Registry::create(win::RegRoot::LocalMachine, std::string(q32::kDrivesKey) + "\\" + letter);
        if (volume.empty())
            key.deleteValue("Volume");
        else
            key.writeString("Volume", volume);
    }

    std::vector<std::uint8_t> cmos = std::vector<std::uint8_t>(64);
    std::vector<std::uint8_t> bios = std::vector<std::uint8_t>(48);
    fs::path cmosImage;
    fs::path biosImage;

  private:
    osv::testing::TempRoot root_;
    win::FakeClock clock_;
    win::ScopedClock scoped_;
};

}  // namespace osv::tobrinel::testing

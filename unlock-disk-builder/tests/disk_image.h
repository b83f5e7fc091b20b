#pragma once
// Hard-disk images for the tests: a geometry, sectors addressed by LBA, and
// partition entries whose CHS and LBA fields are filled from each other.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/win/byte_order.h"

namespace osv::tobrinel::testing {

struct Chs {
    std::uint16_t cylinder;
    std::uint8_t head;
    std::uint8_t sector;
};

class DiskImage {
  public:
    DiskImage(std::uint16_t cylinders, std::uint8_t heads, std::uint8_t sectors)
        : cylinders_(cylinders), heads_(heads), sectors_(sectors) {}

    std::uint64_t sectorCount() const { return std::uint64_t{cylinders_} * heads_ * sectors_; }
    Chs chsOf(std::uint64_t lba) const {
        return {static_cast<std::uint16_t>(lba / (heads_ * sectors_)),
                static_cast<std::uint8_t>((lba / sectors_) % heads_),
                static_cast<std::uint8_t>(lba % sectors_ + 1)};
    }

    // The sector at `lba`, created zero-filled with the 0xAA55 signature.
    std::vector<std::uint8_t>& sector(std::uint64_t lba) {
        auto& s = sectors_map_[lba];
        if (s.empty()) {
            s.assign(512, 0);
            osv::win::storeU16(s.data() + 510, 0xAA55);
        }
        return s;
    }

    // Entry `slot` of the table in sector `at`: the start CHS is the one of
    // `absoluteStart` (or `chsOverride`), the LBA field `lbaField`.
    void entry(std::uint64_t at, int slot, std::uint8_t type, std::uint64_t absoluteStart,
               std::uint32_t lbaField, std::uint32_t count, std::uint8_t boot = 0,
               const Chs* chsOverride = nullptr) {
        std::uint8_t* e = sector(at).data() + 446 + 16 * slot;
        Chs start = chsOverride ? *chsOverride : chsOf(absoluteStart);
        Chs end = chsOf(absoluteStart + count - 1);
        e[0] = boot;
        putChs(e + 1, start);
        e[4] = type;
        putChs(e + 5, end);
        osv::win::storeU32(e + 8, lbaField);
        osv::win::storeU32(e + 12, count);
    }
    // Raw bytes of an entry.
    std::uint8_t* rawEntry(std::uint64_t at, int slot) { return sector(at).data() + 446 + 16 * slot; }

    // Writes the image (sparse, `sectorCount()` sectors unless `sizeSectors`).
    void save(const std::filesystem::path& path, std::uint64_t sizeSectors = 0) const {
        { std::ofstream(path, std::ios::binary | std::ios::trunc); }
        std::filesystem::resize_file(path, (sizeSectors ? sizeSectors : sectorCount()) * 512);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [lba, bytes] : sectors_map_) {
            f.seekp(static_cast<std::streamoff>(lba * 512));
            f.write(reinterpret_cast<const char*>(bytes.data()), 512);
        }
    }

    const std::map<std::uint64_t, std::vector<std::uint8_t>>& sectors() const { return sectors_map_; }
    std::uint16_t cylinders() const { return cylinders_; }
    std::uint8_t heads() const { return heads_; }
    std::uint8_t sectorsPerTrack() const { return sectors_; }

  private:
    static void putChs(std::uint8_t* p, Chs c) {
        std::uint16_t cyl = std::min<std::uint16_t>(c.cylinder, 1023);
        p[0] = c.head;
        p[1] = static_cast<std::uint8_t>((c.sector & 0x3F) | ((cyl >> 2) & 0xC0));
        p[2] = static_cast<std::uint8_t>(cyl & 0xFF);
    }

    std::uint16_t cylinders_;
    std::uint8_t heads_;
    std::uint8_t sectors_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors_map_;
};

}  // namespace osv::tobrinel::testing

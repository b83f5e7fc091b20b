// Telling a self-decrypting executable from any other file: the image's end
// from its header, bounded by the file, and the marker after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/secure_file_executable.h"

namespace fs = std::filesystem;

namespace {

// An executable of `pages` pages with `lastPage` bytes in the last, padded to
// `size` bytes, with the marker at `markerAt` (none when negative).
std::vector<std::uint8_t> executable(std::uint16_t pages, std::uint16_t lastPage, std::size_t size,
                                     long markerAt) {
    // The filler holds no marker bytes, so a marker can be found only where markerAt puts one.
    std::vector<std::uint8_t> b(size, 0x90);
    if (size >= 2) {
        b[0] = 'M';
        b[1] = 'Z';
    }
    // Both fields are written or neither: a 5-byte file has its MZ but keeps filler where the page
    // counts would start.
    if (size >= 6) {
        osv::win::storeU16(b.data() + 2, lastPage);
        osv::win::storeU16(b.data() + 4, pages);
    }
    // The sign is tested before the cast, which would turn -1 into a huge offset. A marker that
    // runs past the end is cut: with size 1161 and markerAt 1154 only seven of its eight bytes
    // land.
    if (markerAt >= 0)
        for (std::size_t i = 0; i < 8 && static_cast<std::size_t>(markerAt) + i < size; ++i)
            b[static_cast<std::size_t>(markerAt) + i] = static_cast<std::uint8_t>("CBLOMVAR"[i]);
    return b;
}

TEST(SelfDecryptingExecutable, MarkerAfterTheImageInsideTheFile) {
    // With a page count of 0 the formula goes below zero: -512 + 100 = -412, while -512 + 512 = 0
    // puts the marker at 30. Counts of 0xFFFF give 33618943, far past 1300 bytes.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool marked;
    };
    // Image end: (3 - 1) * 512 + 100 = 1124; marker at 1124 + 30.
    const Case cases[] = {
        {"marker after the image", executable(3, 100, 1300, 1154), true},
        {"marker just fits the file", executable(3, 100, 1124 + 38, 1154), true},
        {"file ends inside the marker", executable(3, 100, 1124 + 37, 1154), false},
        {"no marker", executable(3, 100, 1300, -1), false},
        {"marker one byte off", executable(3, 100, 1300, 1155), false},
        {"page count 0: the end lies before the file", executable(0, 100, 1300, 1154), false},
        {"page count 0 and last-page 512", executable(0, 512, 1300, 30), true},
        {"image end past the file", executable(0xFFFF, 0xFFFF, 1300, 1154), false},
        {"not MZ",
         [] {
             // These bytes equal the first row's, so only the changed signature can turn the
             // answer to false.
             auto b = executable(3, 100, 1300, 1154);
             b[0] = 'Z';
             return b;
         }(),
         false},
        {"shorter than the header", executable(3, 100, 5, -1), false},
        {"empty", {}, false},
    };
    osv::testing::TempRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = root.dir() / "x.exe";
        // The stream is a temporary, flushed and closed at the end of this statement, before the
        // file is opened for reading. Truncation keeps a longer earlier row from leaving its tail
        // behind.
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        osv::win::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(osv::kvx::isSelfDecryptingExecutable(fd.get(), static_cast<std::int64_t>(c.bytes.size())),
                  c.marked);
    }
}

}  // namespace

/*
 * Exercises the library's file attribute calls on a temporary file and its memory calls on blocks
 * of many sizes. Attributes are set, read and set again, which has to leave them stable. For
 * memory, MemFree gives no result, so the tests clear errno before a call and read it afterwards:
 * EINVAL means that the pointer was refused, and zero that the block was freed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/q32/q32krnld.h"
#include "platform/win/attributes.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;

TEST(Attributes, WhatGetGivesSetPutsBackUnchanged) {
    osv::testing::TempRoot temp;
    std::string path = (temp.dir() / "db.osv").string();
    std::ofstream(path) << "x";
    // Zero is the special case: a file without attributes reads back as Q32_ATTR_NORMAL, and
    // setting NORMAL must then lead to NORMAL again. The other values come back as they were set.
    const uint32_t cases[] = {6, 7, 0, Q32_ATTR_ARCHIVE | Q32_ATTR_READONLY};
    for (uint32_t set : cases) {
        ASSERT_EQ(FileSetAttr(path.c_str(), set), 1);
        uint32_t got = 0;
        ASSERT_EQ(FileGetAttr(path.c_str(), &got), 1);
        EXPECT_EQ(got, set ? set : Q32_ATTR_NORMAL);
        ASSERT_EQ(FileSetAttr(path.c_str(), got), 1);  // NORMAL included
        uint32_t again = 0;
        FileGetAttr(path.c_str(), &again);
        EXPECT_EQ(again, got);
    }
    // Read-only through this library is read-only for the layer's check too.
    FileSetAttr(path.c_str(), Q32_ATTR_READONLY);
    EXPECT_FALSE(osv::win::isWritable(path));

    uint32_t dirAttr = 0;
    EXPECT_EQ(FileGetAttr(temp.dir().c_str(), &dirAttr), 1);
    EXPECT_EQ(dirAttr, Q32_ATTR_DIRECTORY);

    // Starts at a value other than zero to show that a failed read still clears the result.
    uint32_t missing = 123;
    EXPECT_EQ(FileGetAttr((temp.dir() / "none").c_str(), &missing), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(FileSetAttr((temp.dir() / "none").c_str(), 0), 0);
}

TEST(Memory, BlocksAreZeroFilledAndUsable) {
    // A size of 0 must give a real pointer too, one that can be passed to MemFree.
    for (uint32_t size : {0u, 1u, 267u, 4096u, 6144u, 1u << 20}) {
        auto* p = static_cast<unsigned char*>(MemAlloc(66, size));
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size;
        // Writes the full size, so a block smaller than asked for would be overrun here.
        std::memset(p, 0xA5, size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        MemFree(p);
    }
    MemFree(nullptr);
}

// Only what MemAlloc handed out is freed; anything else is refused without
// being read or released, even when the bytes in front of it look like the
// bookkeeping of a block.
TEST(Memory, FreeRefusesWhatTheLibraryDidNotHandOut) {
    // The two numbers in front of data imitate what stands before a real block. MemFree must
    // therefore decide by what it handed out and not by reading those bytes.
    struct alignas(std::max_align_t) LookAlike {
        std::uint64_t size = 16;
        std::uint64_t mark = 0x4B4C4244'51333231ULL;  // a block's front, copied
        unsigned char data[16] = {};
    } onStack;
    std::memset(onStack.data, 0x5A, sizeof onStack.data);
    auto* heap = static_cast<unsigned char*>(std::malloc(8));
    ASSERT_NE(heap, nullptr);
    std::memset(heap, 0x5A, 8);
    auto* block = static_cast<unsigned char*>(MemAlloc(66, 32));
    ASSERT_NE(block, nullptr);

    struct Case {
        const char* what;
        void* pointer;
    };
    const Case cases[] = {
        {"a stack buffer behind a copied block front", onStack.data},
        {"a block of another allocator", heap},
        {"a pointer inside a live block", block + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, since an EINVAL left by the previous one would hide a pointer
        // that was accepted.
        errno = 0;
        MemFree(c.pointer);
        EXPECT_EQ(errno, EINVAL);
    }
    for (unsigned char b : onStack.data) EXPECT_EQ(b, 0x5A);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(heap[i], 0x5A);
    // MemFree refused this pointer, so it still belongs to malloc and is released here.
    std::free(heap);

    errno = 0;
    MemFree(block);
    EXPECT_EQ(errno, 0);
    MemFree(block);  // freed already
    EXPECT_EQ(errno, EINVAL);
}

// Blocks are allocated and freed from several threads at once, as the agent's
// worker threads do.
TEST(Memory, ThreadsAllocateAndFreeAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; failures is
        // shared by reference and is atomic for that reason.
        threads.emplace_back([&failures, t] {
            for (int n = 0; n < 2000; ++n) {
                // Sizes run from 16 to 82 bytes (t = 3 and n % 64 = 63 give the largest), so the
                // threads keep asking for blocks of similar size.
                auto* p = static_cast<unsigned char*>(MemAlloc(66, static_cast<uint32_t>(16 + t + n % 64)));
                if (!p || p[0] != 0) ++failures;
                // Leaves a mark in the block, so that memory handed out again without being
                // cleared fails the zero check above.
                if (p) p[0] = 1;
                errno = 0;
                MemFree(p);
                if (errno != 0) ++failures;
            }
        });
    }
    // The threads use failures by reference, so they must end before it is read and goes out of
    // scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

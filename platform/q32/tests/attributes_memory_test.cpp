#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/q32/q32krnld.h"
#include "platform/win/attributes.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;

TEST(Attributes, WhatGetGivesSetPutsBackUnchanged) {
    osv::testing::TempRoot temp;
    std::string path = (temp.dir() / "db.osv").string();
    std::ofstream(path) << "x";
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

    uint32_t missing = 123;
    EXPECT_EQ(FileGetAttr((temp.dir() / "none").c_str(), &missing), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(FileSetAttr((temp.dir() / "none").c_str(), 0), 0);
}

TEST(Memory, BlocksAreZeroFilledAndUsable) {
    for (uint32_t size : {0u, 1u, 267u, 4096u, 6144u, 1u << 20}) {
        auto* p = static_cast<unsigned char*>(MemAlloc(66, size));
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size;
        std::memset(p, 0xA5, size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        MemFree(p);
    }
    MemFree(nullptr);
}

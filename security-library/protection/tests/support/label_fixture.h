#pragma once
// A workstation for the label tests: "KVX_KERNEL" installed, a super user,
// three ordinary users with their own 512-bit keys, and ALICE current.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/protection/label.h"

namespace osv::kvx::testing {

inline constexpr int kSuperKeys = 1;
inline constexpr int kAliceKeys = 2;
inline constexpr int kBobKeys = 3;
inline constexpr int kCarolKeys = 4;

inline tdKVXUUID uuidOf(std::string_view name) {
    tdKVXUUID id{};
    const auto bytes = idOf(name);
    std::copy(bytes.begin(), bytes.begin() + 16, id.id);
    std::copy(bytes.begin() + 16, bytes.end(), id.extra);
    return id;
}

// One field of a layout table: the number stored at `offset` in `width` bytes.
struct FieldRow {
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
};

inline void expectRowsOf(const std::vector<std::uint8_t>& bytes, std::initializer_list<FieldRow> rows) {
    for (const FieldRow& r : rows) {
        std::uint64_t v = 0;
        for (std::size_t i = r.width; i-- > 0;) v = (v << 8) | bytes.at(r.offset + i);
        EXPECT_EQ(v, r.value) << "at offset " << r.offset << ", width " << r.width;
    }
}

// The code and reason a call throws, {0, 0} when it returns.
template <class F>
std::pair<int, int> thrownBy(F&& f) {
    try {
        f();
        return {0, 0};
    } catch (const CKVXException& e) {
        return {e.code, e.reason};
    }
}

class LabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ws_ = std::make_unique<LogonWorkstation>();
        addUser("SUPER", kSuperKeys, 4001);
        addUser("ALICE", kAliceKeys);
        addUser("BOB", kBobKeys);
        addUser("CAROL", kCarolKeys);
        become("ALICE", kAliceKeys);
    }

    CKVXKernel& kernel() { return ws_->kernel(); }
    LogonWorkstation& ws() { return *ws_; }
    // A user stored as user creation stores one (its record signed by the
    // current user).
    void addUser(const std::string& name, int keys, std::uint16_t userClass = 4003) {
        UserToAdd toAdd;
        toAdd.name = name;
        toAdd.password = "Pass-" + name + "1";
        toAdd.userClass = userClass;
        toAdd.keys = keys;
        ws_->addUser(toAdd);
    }
    // The user's keys in this process, as after a logon.
    void become(std::string_view name, int keys) { ws_->ws().becomeUser(name, keys); }

    // A new label made by the current user, as stored.
    std::vector<std::uint8_t> newLabelImage() {
        CKVXLABEL label;
        label.New(kernel());
        return label.WriteToBuffer(kernel());
    }

    // A file in the test's folder holding exactly these bytes.
    std::string fileWith(const std::vector<std::uint8_t>& bytes, const std::string& name = "labelled.bin") {
        const std::string path = (root_.dir() / name).string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_;
};

}  // namespace osv::kvx::testing

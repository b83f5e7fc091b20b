#pragma once
// The fixture most kernel tests start from: a fresh machine root with the
// five databases created and "KVX_KERNEL" stored and logged on as the signer.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/status.h"
#include "security-library/kernel/tests/support/test_workstation.h"
#include "security-library/kernel/user.h"

namespace osv::kvx::testing {

// A status block's code and reason, compared in one expectation.
inline std::pair<int, int> codeOf(const tdKVXVALIDATE& status) {
    return {status.code, status.reason};
}

// A user object's public record.
inline tdKVXUSER publicOf(const CKVXUSER& user) {
    tdKVXUSER record{};
    user.UserToPublic(record);
    return record;
}

inline Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes bytes into a file at an offset, behind the database's back.
inline void patchFile(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
    win::UniqueFd fd(::open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd) << path;
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              ssize_t(bytes.size()));
}

inline Bytes u16(std::uint16_t v) {
    Bytes b(2);
    win::storeU16(b.data(), v);
    return b;
}

inline Bytes u32(std::uint32_t v) {
    Bytes b(4);
    win::storeU32(b.data(), v);
    return b;
}

// The little-endian number of `width` bytes at `offset`.
inline std::uint64_t numberAt(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | bytes.at(offset + i);
    return v;
}

// One field of a layout table: the number stored at `offset` in `width` bytes.
struct LayoutRow {
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
};

inline void expectRows(const Bytes& bytes, std::initializer_list<LayoutRow> rows) {
    for (const LayoutRow& r : rows)
        EXPECT_EQ(numberAt(bytes, r.offset, r.width), r.value)
            << "at offset " << r.offset << ", width " << r.width;
}

// The code and reason a call throws, {0, 0} when it returns.
template <class F>
std::pair<int, int> thrown(F&& f) {
    try {
        f();
        return {0, 0};
    } catch (const CKVXException& e) {
        return {e.code, e.reason};
    }
}

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ws_ = std::make_unique<TestWorkstation>();
        ws_->installSigner();
    }
    TestWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }
    // Closes everything and opens the databases again, as a new process
    // would (logged on as the signer).
    void reopen() {
        ws_.reset();
        ws_ = std::make_unique<TestWorkstation>(false);
        ws_->becomeUser("KVX_KERNEL");
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<TestWorkstation> ws_;
};

}  // namespace osv::kvx::testing

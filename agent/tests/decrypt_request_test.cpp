// The decrypt thread's answer to one request, for each kind of first path,
// and that a program holding the file open before the request reads the
// plaintext afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "agent/decrypt_request.h"
#include "agent/tests/support/protected_files.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::korvid {
namespace {

using osv::kvx::testing::readAll;

namespace fs = std::filesystem;

std::string readThrough(int fd) {
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

class DecryptRequestTest : public kvx::testing::LabelTest {
  protected:
    // A protected file of the current user holding `plain`.
    void seal(const fs::path& p, const std::string& plain, bool autoEncrypt) {
        kvx::testing::writeFile(p, plain);
        kvx::testing::sealFile(p, autoEncrypt);
    }
    driver::FileRequest requestFor(const fs::path& p) {
        driver::FileRequest r;
        r.firstPath = p.string();
        r.autoEncryptOff = 7;  // shows whether the answer wrote the word
        return r;
    }
    CKVXSecureFile file;
};

TEST_F(DecryptRequestTest, AnswersByWhatTheFirstPathNames) {
    const fs::path folder = root_.dir() / "Secret";
    fs::create_directory(folder);
    const std::string plain = "the plaintext of a protected file";
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        std::uint16_t status;
        std::uint32_t autoEncryptOff;
        bool plaintextAfter;
    };
    const Case cases[] = {
        {"missing", [&] { return folder / "missing.doc"; }, 4, 7, false},
        {"a folder", [&] { return folder; }, 4, 7, false},
        {"protected, automatic",
         [&] {
             seal(folder / "auto.doc", plain, true);
             return folder / "auto.doc";
         },
         1, 0, true},
        {"protected, not automatic",
         [&] {
             seal(folder / "manual.doc", plain, false);
             return folder / "manual.doc";
         },
         12, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = c.make();
        driver::FileRequest r = requestFor(p);
        handleDecryptRequest(file, r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.autoEncryptOff, c.autoEncryptOff);
        if (c.plaintextAfter) {
            EXPECT_EQ(readAll(p), plain);
            EXPECT_FALSE(r.secondPath.empty());
            EXPECT_FALSE(fs::exists(r.secondPath)) << r.secondPath;
        } else if (fs::is_regular_file(p)) {
            EXPECT_NE(readAll(p), plain);
        }
    }
}

// The program whose open waits for the agent already holds the file: after
// the answer it must read the plaintext through that same open.
TEST_F(DecryptRequestTest, AnOpenHeldDuringTheRequestReadsThePlaintext) {
    const fs::path p = root_.dir() / "held.doc";
    const std::string plain(100000, 'p');
    seal(p, plain, true);
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    win::UniqueFd held(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    driver::FileRequest r = requestFor(p);
    handleDecryptRequest(file, r);
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(readThrough(held.get()), plain);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
}  // namespace osv::korvid

// What the set-up program accepts before it changes anything, and the block
// it hands the installation.
#include <gtest/gtest.h>

#include <string>

#include "agent/setup/setup_checks.h"
#include "platform/win/byte_order.h"
#include "security-library/kernel/installation_block.h"

namespace osv::setup {
namespace {

// One name and the verdict expected of primaryNameProblem: accepted stands for an empty answer,
// since the function returns the text of the problem.
struct NameCase {
    std::string name;
    bool accepted;
};

// The table pins the length limit from both sides, 99 bytes accepted and 100 refused. A space
// inside a name is fine but not at either end, and the reserved names are refused whatever their
// case.
TEST(SetupChecks, PrimaryNames) {
    const NameCase cases[] = {
        {"alice", true},
        {"Alice Smith", true},
        {std::string(99, 'a'), true},
        {"", false},
        {std::string(100, 'a'), false},  // no room for the terminator
        {"tab\there", false},            // the agent's marker users start with a tab
        {"new\nline", false},
        {" alice", false},
        {"alice ", false},
        {"kvx_kernel", false},  // the library's own users: the primary user would not be made
        {"KVX_CONSOLE", false},
        {"Kvx_Otp", false},
        {"guest", false},
    };
    // The quotes around the name in a failure message make a leading or trailing space visible.
    for (const NameCase& c : cases)
        EXPECT_EQ(primaryNameProblem(c.name).empty(), c.accepted) << '"' << c.name << '"';
}

struct PasswordCase {
    std::string password;
    std::string confirmation;
    // Searched for as part of the message. An accepted case needs nullptr, because an empty string
    // would be found in any message and the check would prove nothing.
    const char* problem;  // a word of the message, or nullptr when accepted
};

// The case with a zero byte gives its length, 9, explicitly; built from the bare literal, the
// string would end after "Sec" and test something else.
TEST(SetupChecks, NewPasswords) {
    const PasswordCase cases[] = {
        {"Secret-1", "Secret-1", nullptr},
        {"", "", "empty"},
        {"short", "short", "shorter"},
        {"Secret-1", "Secret-2", "match"},
        {"Secret-1", "secret-1", "match"},
        {std::string(255, 'p'), std::string(255, 'p'), nullptr},
        {std::string(256, 'p'), std::string(256, 'p'), "longer"},
        {std::string("Sec\0ret-1", 9), std::string("Sec\0ret-1", 9), "zero"},
    };
    for (const PasswordCase& c : cases) {
        // With a minimum of 6, "short" at five bytes is refused and "Secret-1" at eight passes.
        // The empty password is also under the minimum, yet its message has to contain "empty".
        const std::string problem = newPasswordProblem(c.password, c.confirmation, 6);
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "") << c.password.size();
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.password.size() << ": " << problem;
    }
}

struct FolderCase {
    // No value means no folder was asked for, and the choice falls to Protected under the home. An
    // empty string is a folder that was given, and is refused.
    std::optional<std::string> given;
    std::string home;
    std::string expected;  // empty: refused
};

TEST(SetupChecks, FolderChoice) {
    // One slash, 255 letters and "/abcd" make 1 + 255 + 5 = 261 bytes, one too many; the same path
    // cut to 260 bytes is accepted unchanged.
    const std::string deep = "/" + std::string(255, 'd') + "/abcd";  // 261 bytes
    const FolderCase cases[] = {
        {std::nullopt, "/home/alice", "/home/alice/Protected"},
        {std::nullopt, "/home/alice/", "/home/alice/Protected"},
        {std::nullopt, "", ""},
        {std::nullopt, "relative/home", ""},
        {"/srv/secret/", "/home/alice", "/srv/secret"},
        {"docs/../private", "/home/alice", "/work/private"},  // relative to the working folder
        {"/srv/./a//b", "", "/srv/a/b"},
        {"", "/home/alice", ""},
        {"/", "/home/alice", ""},
        {"/srv/..", "/home/alice", ""},
        {deep, "/home/alice", ""},
        {deep.substr(0, 260), "/home/alice", deep.substr(0, 260)},
        {"/srv/a\nb", "/home/alice", ""},
        // The machine root and what is in it hold the workstation's own files.
        {"/home/alice/.local/share/ostrival", "/home/alice", ""},
        {"/home/alice/.local/share/ostrival/database/", "/home/alice", ""},
        {"/home/alice/.local/share/ostrival-notes", "/home/alice", "/home/alice/.local/share/ostrival-notes"},
        {"/home/alice/.local/share", "/home/alice", "/home/alice/.local/share"},
    };
    for (const FolderCase& c : cases) {
        // The machine root is passed with a trailing slash, yet the same folder without it must be
        // refused, while its neighbour ostrival-notes is accepted. A plain text prefix comparison
        // would get one of the two wrong.
        const FolderChoice choice =
            chooseFolder(c.given, c.home, "/work", "/home/alice/.local/share/ostrival/");
        if (c.expected.empty())
            EXPECT_FALSE(choice.problem.empty()) << c.given.value_or("(none)") << " -> " << choice.path;
        else
            EXPECT_EQ(choice.path.string(), c.expected) << choice.problem;
    }
}

TEST(SetupChecks, Delays) {
    // The range is 0 through 86400 seconds, both ends included, and the whole text must be a
    // number, so "5s" fails. A delay of 0 is a real value, distinct from nullopt.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0", 0u},
        {"5", 5u},
        {"86400", 86400u},
        {"86401", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"999999", std::nullopt},
        {"5s", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDelay(text), expected) << text;
}

TEST(SetupChecks, InstallationBlockCarriesTheUserAndTheDirectories) {
    namespace install = osv::kvx::install;
    const std::string password(255, 'p');
    const win::SecureBytes b = installationBlock(
        {.name = "alice", .password = password, .databaseDir = "/r/database", .productDir = "/r/product"});
    // This must stop the test on failure: the reads at fixed offsets below, and the span of fixed
    // extent, are valid only for a block of exactly this size.
    ASSERT_EQ(b.size(), osv::kvx::kInstallationBlockSize);
    // Reads a text field up to its first zero byte, but never past the room given, so a field
    // without a terminator shows up as a wrong string.
    const auto text = [&](std::size_t at, std::size_t room) {
        const char* p = reinterpret_cast<const char*>(b.data() + at);
        return std::string(p, strnlen(p, room));
    };
    EXPECT_EQ(text(install::kPrimaryName, 100), "alice");
    // The longest password keeps its terminator inside the field.
    EXPECT_EQ(text(install::kPassword, 256), password);
    EXPECT_EQ(b[install::kPassword + 255], 0);
    // The directories went in without a trailing slash and must come out with one.
    EXPECT_EQ(text(install::kRoot, 255), "/r/database/");
    EXPECT_EQ(text(install::kProduct, 255), "/r/product/");
    EXPECT_EQ(win::loadU16(b.data() + install::kRights), 0xFF);
    EXPECT_EQ(win::loadU16(b.data() + install::kImportPrimary), 0);
    EXPECT_EQ(win::loadU16(b.data() + install::kEnterprise), 0);
    EXPECT_EQ(win::loadU16(b.data() + install::kAuditing), 1);
    // The block passes the library's own reading of it.
    const auto read = osv::kvx::readInstallationBlock(
        std::span<const std::uint8_t, osv::kvx::kInstallationBlockSize>(b.data(), b.size()));
    EXPECT_EQ(read.primaryName, "alice");
    // The request sets no key size, so the test holds the one read back only to the range 360
    // through 512.
    EXPECT_GE(read.keySize, 360);
    EXPECT_LE(read.keySize, 512);
}

}  // namespace
}  // namespace osv::setup

// The plug-in against stand-ins of the two libraries it loads: which calls
// it makes, in which order and with which arguments, for each state of the
// product folder, and that nothing stays loaded after the call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "password-provider/weskalin.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

// Codes 1, 2 and 4 answer 1, and 3 alone answers 2. The rows around them, with a negative code and
// the largest one, pin down that other codes fall back to 0.
TEST(PasswordStatus, AnswersTheHostsCodes) {
    const struct {
        int32_t code;
        int32_t status;
    } rows[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 0}, {INT32_MAX, 0}};
    for (const auto& row : rows) EXPECT_EQ(PPGetPasswordStatus(row.code), row.status) << row.code;
}

// What the registry holds under "Directory": no value, a number, the product folder's path, or a
// path too long for the buffer.
enum class Directory { Missing, Dword, Folder, TooLong };

// One layout of the product folder with the exact log it must produce.
struct ChangeCase {
    const char* title;
    uint32_t window;
    Directory directory;
    const char* kvx;         // folder of the fake library under the fakes, or nullptr for none
    const char* monitor;     //
    fs::perms libraryExtra;  // added to the security library's mode
    fs::perms folderExtra;   // added to the product folder's mode
    // Compared whole and in order; an empty list means that no library was even loaded, since the
    // fakes log from their constructors.
    std::vector<std::string> calls;
};

// GoogleTest finds this by argument lookup and names the case by its title in its messages.
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.title;
}

class ChangePasswordTest : public ::testing::TestWithParam<ChangeCase> {
  protected:
    void SetUp() override {
        // The log lies in the test's own root, so it starts out absent. The variable must be set
        // before the plug-in is called, because the fakes read it while they are being loaded.
        log_ = root_.dir() / "calls.log";
        ::setenv("OSV_FAKE_CALL_LOG", log_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("OSV_FAKE_CALL_LOG"); }

    // A log that was never written reads as an empty list, which is what the cases without calls
    // expect.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // A null variant leaves the library out. The mode is set after the copy so that it does not
    // depend on how the built file was left: only the owner may write, and a case then adds to
    // that.
    static void place(const char* variant, const char* file, const fs::path& folder) {
        if (!variant) return;
        fs::copy_file(fs::path(OSV_WESKALIN_FAKES) / variant / file, folder / file);
        fs::permissions(folder / file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    }

    osv::testing::TempRoot root_;
    fs::path log_;
};

TEST_P(ChangePasswordTest, CallsAndFrees) {
    const ChangeCase& c = GetParam();
    fs::path folder = root_.dir() / "product";
    // A real folder whose path is longer than the buffer, so only the
    // length can refuse it.
    if (c.directory == Directory::TooLong)
        while (folder.string().size() < 270) folder /= "long-folder-name";
    // For TooLong the path has grown by 17 characters a step to at least 270, past the 260 of
    // kPathRoom.
    fs::create_directories(folder);
    const fs::perms folderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    // Set explicitly because the process's umask also shapes the mode of a created folder.
    fs::permissions(folder, folderMode | c.folderExtra);
    place(c.kvx, "libkvx.so", folder);
    place(c.monitor, "libmonitor.so", folder);
    // Added to the mode that `place` set, not put in its stead.
    if (c.kvx) fs::permissions(folder / "libkvx.so", c.libraryExtra, fs::perm_options::add);

    // The key is made in every case, so Missing tests an absent value and not an absent key.
    auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival");
    if (c.directory == Directory::Dword) key.writeDword("Directory", 1);
    if (c.directory == Directory::Folder || c.directory == Directory::TooLong)
        key.writeString("Directory", folder.string());

    // The answer is 0 whether or not the change was made, so only the log tells the cases apart.
    EXPECT_EQ(PPChangePasswordHwnd(c.window), 0);
    EXPECT_EQ(calls(), c.calls);
    for (const char* file : {"libkvx.so", "libmonitor.so"}) {
        // RTLD_NOLOAD gives a handle only for a library that is already in the process, so asking
        // does not load it. Such a handle counts as a reference and is closed again.
        void* still = dlopen((folder / file).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << file << " is still loaded";
        if (still) dlclose(still);
    }
}

constexpr fs::perms kNone = fs::perms::none;

// In the full run both libraries load before KVXIntlInit, and KVXTerm gets the same block before
// either is unloaded; window 0x1234 is logged as 4660. A library that lacks its function is
// unloaded without KVXIntlInit having run. Without KVXTerm the monitor is not loaded at all,
// although it is in place. The two cases with extra write permission expect an empty log: the
// refusal has to come before loading, as a loaded library's constructor would already have run.
INSTANTIATE_TEST_SUITE_P(
    PPChangePasswordHwnd, ChangePasswordTest,
    ::testing::Values(
        ChangeCase{"WindowZeroLoadsNothing", 0, Directory::Folder, "full", "full", kNone, kNone, {}},
        ChangeCase{"NoDirectory", 0x1234, Directory::Missing, "full", "full", kNone, kNone, {}},
        ChangeCase{"DwordDirectory", 0x1234, Directory::Dword, "full", "full", kNone, kNone, {}},
        ChangeCase{"PathTooLong", 0x1234, Directory::TooLong, "full", "full", kNone, kNone, {}},
        ChangeCase{"BothLibraries",
                   0x1234,
                   Directory::Folder,
                   "full",
                   "full",
                   kNone,
                   kNone,
                   {"load kvx", "load monitor", "KVXIntlInit 1 block", "ChangeHVPassword 4660 0 null 0",
                    "KVXTerm same-block", "unload kvx", "unload monitor"}},
        ChangeCase{"MonitorMissing",
                   0x1234,
                   Directory::Folder,
                   "full",
                   nullptr,
                   kNone,
                   kNone,
                   {"load kvx", "unload kvx"}},
        ChangeCase{"KvxWithoutTerm",
                   0x1234,
                   Directory::Folder,
                   "no-term",
                   "full",
                   kNone,
                   kNone,
                   {"load kvx", "unload kvx"}},
        ChangeCase{"MonitorWithoutChange",
                   0x1234,
                   Directory::Folder,
                   "full",
                   "no-change",
                   kNone,
                   kNone,
                   {"load kvx", "load monitor", "unload kvx", "unload monitor"}},
        ChangeCase{"LibraryWritableByGroup",
                   0x1234,
                   Directory::Folder,
                   "full",
                   "full",
                   fs::perms::group_write,
                   kNone,
                   {}},
        ChangeCase{"FolderWritableByOthers",
                   0x1234,
                   Directory::Folder,
                   "full",
                   "full",
                   kNone,
                   fs::perms::others_write,
                   {}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.title); });

}  // namespace

// The Passwords panel: the window hands its own handle to the plug-in, the
// status question is answered by the plug-in, and the program needs a
// display for anything but the status.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/panel/panel_window.h"
#include "platform/panel/password_provider.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace osv::panel {
namespace {

namespace fs = std::filesystem;

// Runs a program with its error output joined to its output.
osv::testing::RunResult runJoined(std::vector<std::string> argv) {
    // sh takes the first argument after the script as $0 and the others as "$@", so the program
    // and its arguments arrive unsplit. exec puts the program in the shell's place, so the exit
    // status is the program's own.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    return osv::testing::run(argv);
}

class PanelTest : public osv::testing::QtTest {
  protected:
    osv::testing::TempRoot root_;
};

TEST_F(PanelTest, ClickPassesTheWindowsOwnHandle) {
    const fs::path log = root_.dir() / "calls.log";
    ::setenv("OSV_FAKE_CALL_LOG", log.c_str(), 1);
    {
        // Declared before the window, which keeps a reference to it, so it is destroyed after the
        // window at the end of this block.
        auto provider = PasswordProvider::fromPath(OSV_FAKE_PROVIDER);
        ASSERT_NE(provider, nullptr);
        PanelWindow window(*provider);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), "Passwords");
        EXPECT_EQ(window.changeButton()->text(), "Change Ostrival Password...");
        ASSERT_NE(window.handle(), 0u);
        QTest::mouseClick(window.changeButton(), Qt::LeftButton);

        // The click is delivered before mouseClick returns and the fake closes its log within the
        // call, so the line can be read without waiting.
        std::ifstream in(log);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "PPChangePasswordHwnd " + std::to_string(window.handle()));

        // The picture to look at when the layout changes.
        const fs::path shots = fs::path(OSV_BINARY_DIR) / "test-output";
        fs::create_directories(shots);
        EXPECT_TRUE(window.grab().save(QString::fromStdString((shots / "passwords-panel.png").string())));
    }
    ::unsetenv("OSV_FAKE_CALL_LOG");
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is still in the process, so
    // null shows that the block's end unloaded it. A handle that does come back counts as one more
    // reference, hence the dlclose.
    void* still = dlopen(OSV_FAKE_PROVIDER, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the plug-in stayed loaded";
    if (still) dlclose(still);
}

TEST(PanelProgram, StatusPrintsThePluginsAnswer) {
    // The fake provider would answer 0 to code 1, so the second row tells the two plug-ins apart.
    const struct {
        const char* code;
        const char* printed;
    } rows[] = {{"3", "2\n"}, {"1", "1\n"}, {"5", "0\n"}, {"-1", "0\n"}};
    for (const auto& row : rows) {
        const auto done =
            osv::testing::run({OSV_PASSWORDS_PANEL, "--provider", OSV_WESKALIN, "--status", row.code});
        EXPECT_EQ(done.status, 0) << row.code << ": " << done.output;
        EXPECT_EQ(done.output, row.printed) << row.code;
    }
}

TEST(PanelProgram, RefusesWhatItCannotDo) {
    // Status 2 is a command line not understood, 1 a request that cannot be met. "/etc/passwd"
    // fails on its name alone, lacking "lib" and ".so"; "three" is refused while the arguments are
    // parsed, before a provider is loaded, so that row names none.
    const struct {
        std::vector<std::string> argv;
        int status;
        const char* says;
    } rows[] = {
        // No display: the dialog could not be shown.
        {{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
          OSV_PASSWORDS_PANEL, "--provider", OSV_FAKE_PROVIDER},
         1,
         "no display"},
        {{OSV_PASSWORDS_PANEL, "--provider", "/nonexistent/libweskalin.so", "--status", "3"},
         1,
         "cannot be loaded"},
        {{OSV_PASSWORDS_PANEL, "--provider", "/etc/passwd", "--status", "3"}, 1, "cannot be loaded"},
        {{OSV_PASSWORDS_PANEL, "--status", "three"}, 2, "usage"},
    };
    for (const auto& row : rows) {
        const auto done = runJoined(row.argv);
        EXPECT_EQ(done.status, row.status) << row.argv.back();
        EXPECT_NE(done.output.find(row.says), std::string::npos) << done.output;
    }
}

}  // namespace
}  // namespace osv::panel

// The plug-in with the system's own libraries, in the Passwords panel: an
// agent-like process has logged a user on, the panel's button brings up
// libmonitor's password-change dialog, the typed change is what the next
// process meets, and nothing of the system stays mapped in the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/monitor/monitor_ids.h"
#include "platform/monitor/tests/support/x_server.h"
#include "platform/panel/panel_window.h"
#include "platform/panel/password_provider.h"
#include "platform/ui/control_id.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using osv::monitor::testing::VirtualXServer;

constexpr const char* kSystemLibraries[] = {"libkvx.so", "libtrelmark.so", "libmonitor.so"};

// The system's libraries this process has mapped now.
std::vector<std::string> mappedSystemLibraries() {
    std::vector<std::string> out;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        for (const char* name : kSystemLibraries) {
            const std::string tail = std::string("/") + name;
            if (line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        }
    }
    return out;
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

QWidget* shownWindow(std::uint32_t id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && osv::ui::controlIdOf(w) == id) return w;
    return nullptr;
}

void typeInto(QWidget* dialog, std::uint32_t id, const QString& text) {
    QWidget* edit = osv::ui::findControl(dialog, id);
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    QTest::keyClicks(edit, text);
}

class RealLibrariesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!VirtualXServer::installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        server_ = std::make_unique<VirtualXServer>();
        ASSERT_TRUE(server_->started());
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        // A platform that shows windows to a person, so libmonitor asks in
        // its dialog.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "weskalin_real_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);

        const auto made = osv::testing::run({OSV_MONITOR_WORKSTATION, "alice:Start-1"});
        ASSERT_EQ(made.status, 0) << made.output;
        agent_ = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
        ASSERT_EQ(agent_->ask("init"), "1 0 0");
        ASSERT_EQ(agent_->ask("logon alice Start-1").substr(0, 2), "1 ");

        // The product folder as installation lays it out: the libraries
        // side by side, owned by this user and writable by nobody else.
        product_ = root_.dir() / "product";
        fs::create_directories(product_);
        fs::permissions(product_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        for (const char* file : {OSV_LIBKVX, OSV_LIBTRELMARK, OSV_LIBMONITOR})
            fs::copy_file(file, product_ / fs::path(file).filename());
        osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
            .writeString("Directory", product_.string());
    }
    void TearDown() override {
        if (agent_) agent_->send("quit");
        agent_.reset();
        app_.reset();
        server_.reset();
    }

    // One click on the panel's button, typing the change into the dialog.
    void changeThroughPanel(osv::panel::PanelWindow& panel, const QString& oldPassword,
                            const QString& fresh) {
        bool typed = false;
        QTimer person;
        person.setInterval(10);
        int waited = 0;
        QObject::connect(&person, &QTimer::timeout, [&] {
            if (typed) return;
            QWidget* dialog = shownWindow(osv::monitor::kPasswordChangeDialogId);
            if (!dialog) {
                if (++waited > 3000) {
                    ADD_FAILURE() << "the password-change dialog never came";
                    std::fflush(nullptr);
                    std::_Exit(1);
                }
                return;
            }
            typed = true;
            typeInto(dialog, osv::monitor::kOldPasswordEditId, oldPassword);
            typeInto(dialog, osv::monitor::kNewPasswordEditId, fresh);
            typeInto(dialog, osv::monitor::kConfirmEditId, fresh);
            auto* ok = qobject_cast<QPushButton*>(osv::ui::findControl(dialog, osv::monitor::kOkButtonId));
            ASSERT_NE(ok, nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        person.start();
        QTest::mouseClick(panel.changeButton(), Qt::LeftButton);
        EXPECT_TRUE(typed);
    }

    // A new process, started as a program of the system starts, and whether
    // the password is its user's.
    static std::string validateInNewProcess(const std::string& password) {
        osv::testing::ChildProcess child({OSV_LIBRARY_CHILD});
        EXPECT_EQ(child.ask("init"), "1 0 0");
        const std::string answer = child.ask("validate " + password);
        child.send("quit");
        child.wait();
        return answer.substr(0, 1);
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<VirtualXServer> server_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<osv::testing::ChildProcess> agent_;
    fs::path product_;
};

TEST_F(RealLibrariesTest, PanelChangesTheLoggedOnUsersPasswordAndUnloadsEverything) {
    osv::testing::ScriptedMessageBoxes boxes;
    auto provider = osv::panel::PasswordProvider::fromPath(OSV_WESKALIN);
    ASSERT_NE(provider, nullptr);
    osv::panel::PanelWindow panel(*provider);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(mappedSystemLibraries().empty());

    // Rounds in one process: each change loads and frees everything again.
    // The first round may leave the platform layer's own lasting state
    // (the registry store, Qt's), the later ones must leave nothing.
    constexpr int kRounds = 20;
    QString old = "Start-1";
    std::size_t descriptors = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const QString fresh = QString("Round-%1x").arg(round);
        changeThroughPanel(panel, old, fresh);
        EXPECT_EQ(mappedSystemLibraries(), std::vector<std::string>{}) << "round " << round;
        if (round == 1) descriptors = openDescriptors();
        old = fresh;
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(boxes.shown().size(), static_cast<std::size_t>(kRounds));
    for (const auto& box : boxes.shown()) EXPECT_EQ(box.text, "Your password has been changed.");

    EXPECT_EQ(validateInNewProcess(old.toStdString()), "1");
    EXPECT_EQ(validateInNewProcess("Start-1"), "0");
}

}  // namespace

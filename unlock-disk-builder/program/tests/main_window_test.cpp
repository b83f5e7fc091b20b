// The main window and the options sheet on Qt's offscreen platform, over a
// machine root with a small script and scripted message boxes.
#include "unlock-disk-builder/program/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QHelpEvent>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include "platform/ui/control_id.h"
#include "platform/ui/help_topics.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "unlock-disk-builder/program/options_sheet.h"
#include "unlock-disk-builder/shell/help_table.h"

using namespace osv::tobrinel;
namespace fs = std::filesystem;

namespace {

// Logon that needs no security library: it succeeds at once and gives the same user id on each
// call, so start() in these tests never fails for want of a user.
class Logon : public BuilderLogon {
  public:
    bool init() override { return true; }
    bool currentUser(UserId& id) override {
        id.fill(0x41);
        return true;
    }
    void term() override {}
};

// Lays out a small machine root in a temporary folder and builds a main window over it, not yet
// started. Each test calls start() with its own command line, because the destination and the mode
// come from there.
class TobrinelWindow : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        fs::create_directories(temp.dir() / "product");
        fs::create_directories(temp.dir() / "boot");
        // This folder plays drive A:. The installation test finds the written disk image in it.
        fs::create_directories(temp.dir() / "floppy" / "A");
        fs::create_directories(out());
        std::ofstream(temp.dir() / "product" / "P.EXE") << "program";
        // One setup item whose file exists. The drop test relies on P.EXE being listed already.
        std::ofstream(temp.dir() / "product" / "TOBRINEL.INI") << "[SETUP]\nProg, no, no, P.EXE\n"
                                                                  "[INCLUDE]\nMOUSE.COM, yes, no\n";
        drives = makeMachineDrives();
        window = std::make_unique<MainWindow>(*drives);
    }
    void TearDown() override {
        // The window goes first, while the drives it was given and the base class's Qt set-up are
        // still there.
        window.reset();
        QtTest::TearDown();
    }
    std::string out() const { return (temp.dir() / "out").string(); }
    // Null when no control has the id or when it is of another type. Many tests use the result
    // unchecked, so a changed id must be changed here in the tests too.
    template <class T>
    T* control(QWidget* root, std::uint32_t id) {
        return qobject_cast<T*>(osv::ui::findControl(root, id));
    }

    // Declared first and so destroyed last: the machine root outlives the drives and the window.
    osv::testing::TempRoot temp;
    std::unique_ptr<DriveAccess> drives;
    std::unique_ptr<MainWindow> window;
    Logon logon;
    osv::testing::ScriptedMessageBoxes boxes;
};

TEST_F(TobrinelWindow, ControlsCarryTheirIds) {
    ASSERT_EQ(window->start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    for (std::uint32_t id : {101u, 1u, 118u, 9u, 2u, 180u, 163u})
        EXPECT_NE(osv::ui::findControl(window.get(), id), nullptr) << id;
    EXPECT_EQ(window->windowTitle(), "Emergency UnLock Disk");
    // With a floppy as destination the status counts disks; with a folder it gives the free space
    // instead, as the next test checks.
    EXPECT_EQ(window->status()->text(), "1 disk required");
    EXPECT_EQ(window->emergencyBox()->checkState(), Qt::Checked);
}

TEST_F(TobrinelWindow, FolderDriveDisablesFullAndQuick) {
    ASSERT_EQ(window->start({"/DEST", out()}, logon), Shell::Start::ShowWindow);
    // Row 0 is A: and row 1 is C:, the drive that stands for the folder given with /DEST.
    window->driveList()->setCurrentRow(1);  // C:
    EXPECT_EQ(window->shell().selectedDrive(), 'C');
    EXPECT_NE(window->status()->text().toStdString().find("free space required"), std::string::npos);
    // With false the call returns while the sheet is still open, so the test can examine it and
    // must end it itself.
    window->openOptions(false);
    QDialog* sheet = window->optionsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(control<QRadioButton>(sheet, 105)->isEnabled());
    EXPECT_FALSE(control<QRadioButton>(sheet, 106)->isEnabled());
    // With the other two choices disabled, 104 is the one left and has to be checked already,
    // without a click.
    EXPECT_TRUE(control<QRadioButton>(sheet, 104)->isChecked());
    sheet->reject();
}

TEST_F(TobrinelWindow, SaveToAFolder) {
    ASSERT_EQ(window->start({"/DEST", out()}, logon), Shell::Start::ShowWindow);
    window->shell().selectDrive('C');
    // A second script for the save alone: its record starts empty, so the last entry checked below
    // comes from the save.
    osv::testing::ScriptedMessageBoxes saved;
    // The build takes the given folder as it is, without the folder picker
    // (whose dialog would wait for a user).
    window->shell().builder().options().autoMode = true;
    window->save();
    EXPECT_TRUE(fs::exists(fs::path(out()) / "P.EXE"));
    // Stops the test here if no box came, since back() on an empty list is undefined.
    ASSERT_FALSE(saved.shown().empty());
    EXPECT_NE(saved.shown().back().text.find("saved successfully"), std::string::npos);
    auto key = osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                        "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings");
    ASSERT_TRUE(key);
    // A successful save remembers its destination in the machine's registry for the next run.
    EXPECT_EQ(key->readString("DestinationPath"), out());
    // The build turns the Save button off while it runs, so this shows that it is turned on again.
    EXPECT_TRUE(control<QPushButton>(window.get(), 1)->isEnabled());
}

TEST_F(TobrinelWindow, DropsOnTheItemsPage) {
    ASSERT_EQ(window->start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    std::size_t before = window->shell().items().size();
    window->openOptions(false);
    QDialog* sheet = window->optionsSheet();
    std::ofstream(temp.dir() / "new.txt") << "new";
    // Three paths, one for each outcome: P.EXE is listed already and is only selected, new.txt is
    // added, and the folder is ignored. The count therefore grows by one, not by three.
    addFilesToItemsPage(sheet, {QString::fromStdString((temp.dir() / "product" / "P.EXE").string()),
                                QString::fromStdString((temp.dir() / "new.txt").string()),
                                QString::fromStdString(temp.dir().string())});
    EXPECT_EQ(window->shell().items().size(), before + 1);
    auto* list = control<QListWidget>(sheet, 101);
    ASSERT_NE(list, nullptr);
    // The list on the page has to follow the shell's items, which are what the build uses.
    EXPECT_EQ(static_cast<std::size_t>(list->count()), before + 1);
    // Cancel removes the added item again.
    sheet->reject();
    EXPECT_EQ(window->shell().items().size(), before);
}

TEST_F(TobrinelWindow, CloseWithoutABuildCloses) {
    ASSERT_EQ(window->start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    window->show();
    // close() returns whether the window accepted the close. During a build the same call returns
    // false.
    EXPECT_TRUE(window->close());
}

}  // namespace

namespace {

TEST_F(TobrinelWindow, ProgressCancelAsksFirst) {
    // The progress dialog can be opened without a build, so the cancel path is tested alone by
    // clicking and polling.
    QtBuildUi& ui = window->buildUi();
    ui.progressOpen(false);
    ASSERT_NE(ui.progressDialog(), nullptr);
    auto* cancel = qobject_cast<QPushButton*>(osv::ui::findControl(ui.progressDialog(), 2));
    ASSERT_NE(cancel, nullptr);
    // The answer must be scripted before the click, because the question opens and ends inside
    // click().
    boxes.answer(osv::win::kIdNo);
    cancel->click();
    EXPECT_FALSE(ui.pollCancel());  // No goes on
    boxes.answer(osv::win::kIdYes);
    cancel->click();
    EXPECT_TRUE(ui.pollCancel());  // Yes cancels
    // One question for each click, and none from polling.
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "Are you sure you want to cancel?");
    ui.progressClose();
}

}  // namespace

namespace {

// start() is not called here: the controls and their help texts have to exist as soon as the
// window is constructed.
TEST_F(TobrinelWindow, EveryControlOfTheTopicTableHasAWhatsThisText) {
    for (const auto& pair : kMainWindowHelp) {
        QWidget* w = osv::ui::findControl(window.get(), pair.controlId);
        // Must stop the test on a missing control, as the next line goes through the pointer.
        ASSERT_NE(w, nullptr) << pair.controlId;
        EXPECT_FALSE(w->whatsThis().isEmpty()) << pair.controlId;
    }
    QStringList names;
    for (QAction* a : window->actions()) names << a->objectName();
    // The comparison covers the order too, so adding or moving an action on the window means
    // changing this list.
    EXPECT_EQ(names, (QStringList{"1096", "1148", "199"}));
}

TEST_F(TobrinelWindow, HelpShowsTheMainWindowsTopic) {
    std::vector<osv::ui::HelpRequest> asked;
    auto previous = osv::ui::setHelpHandler([&](const osv::ui::HelpRequest& r) { asked.push_back(r); });
    control<QPushButton>(window.get(), 9)->click();
    // The old handler comes back before the first assertion. A failed ASSERT returns at once and
    // would otherwise leave a handler that refers to the dead local vector.
    osv::ui::setHelpHandler(previous);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].topic, kMainWindowTopic);
    EXPECT_EQ(asked[0].program, "tobrinel");
}

}  // namespace

namespace {

// scripts/screenshots runs the tests whose names end in "IsPictured".
TEST_F(TobrinelWindow, EveryWindowLaysOutCleanlyAndIsPictured) {
    // Items of several sizes, and one whose file is missing, so the picture
    // shows the size column.
    std::ofstream(temp.dir() / "product" / "KEYB.SYS") << std::string(25 * 1024, 'k');
    std::ofstream(temp.dir() / "product" / "RECOVER.DAT") << std::string(150 * 1024, 'r');
    // Replaces the fixture's script before start(). The sizes to be shown are 7 bytes for P.EXE,
    // 25600 for KEYB.SYS and 153600 for RECOVER.DAT; GONE.EXE is never written.
    std::ofstream(temp.dir() / "product" / "TOBRINEL.INI")
        << "[SETUP]\nProg, no, no, P.EXE\nKeyboard driver, no, no, KEYB.SYS\n"
           "Recovery data for this machine, no, no, RECOVER.DAT\nMissing tool, no, no, GONE.EXE\n"
           "[INCLUDE]\nMOUSE.COM, yes, no\n";
    ASSERT_EQ(window->start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    window->show();
    EXPECT_TRUE(osv::ui::testing::layoutIsClean(window.get()));
    // An empty result means that no picture was saved.
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(window.get(), "tobrinel/main-floppy").empty());
    window->driveList()->setCurrentRow(1);  // C:
    EXPECT_EQ(window->shell().selectedDrive(), 'C');
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(window.get(), "tobrinel/main-folder").empty());
    // Back to the floppy, because a folder drive disables two of the formatting choices and the
    // picture should show them all enabled.
    window->driveList()->setCurrentRow(0);  // A:
    window->openOptions(false);
    osv::ui::PropertySheet* sheet = window->optionsSheet();
    EXPECT_TRUE(osv::ui::testing::layoutIsClean(sheet));
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(sheet, "tobrinel/options-items").empty());
    // Pages count from zero, so this is the Formatting page.
    ASSERT_TRUE(sheet->setCurrentPage(1));
    EXPECT_TRUE(osv::ui::testing::layoutIsClean(sheet));
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(sheet, "tobrinel/options-formatting").empty());
    sheet->reject();
    QtBuildUi& ui = window->buildUi();
    ui.progressOpen(false);
    ui.progressTitle("Copying...");
    ui.progressStatus(0, "From your computer");
    ui.progressStatus(1, " to Drive A:");
    // The range comes before the position, since the bar ignores a value outside its range. 40 of
    // 100 draws it partly filled.
    ui.progressRange(100);
    ui.progressSet(40);
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(ui.progressDialog(), "tobrinel/progress").empty());
    ui.progressClose();
}

}  // namespace

namespace {

TEST_F(TobrinelWindow, ReplaceQuestionNamesBothFilesOffscreen) {
    ReplaceFiles files;
    files.existingName = "OLD.DAT";
    files.existingSize = 1234;
    // File times count units of 100 nanoseconds, 10000000 to a second, so this is one day after
    // the Unix epoch: 2 January 1970 in UTC. West of it the local date can still be the 1st, which
    // is why the test looks only for "1970-01-0".
    files.existingTime = osv::win::kUnixEpochFileTime + 10000000ULL * 86400;
    files.newName = "NEW.DAT";
    files.newSize = 99;
    ::testing::internal::CaptureStderr();
    // Offscreen the question does not wait: it prints its text to standard error and answers Yes,
    // so the captured output is the box's whole text.
    ReplaceAnswer answer = window->buildUi().askReplace(files);
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, ReplaceAnswer::Yes);
    for (const char* part : {"OLD.DAT", "1234 bytes", "1970-01-0", "NEW.DAT", "99 bytes"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

}  // namespace

namespace {

TEST_F(TobrinelWindow, DuringABuildCommandsAreOffAndCloseCancels) {
    ASSERT_EQ(window->start({"/DEST", out()}, logon), Shell::Start::ShowWindow);
    window->shell().selectDrive('C');
    window->shell().builder().options().autoMode = true;
    window->show();
    // Left empty until the timer's callback runs. That tells a callback that never came from one
    // that found the controls disabled.
    std::optional<bool> saveEnabled, listEnabled;
    // Starts as true so that the false expected below can only come from close().
    bool closed = true;
    // No event loop runs in this test. The timer fires when the build polls for a cancel and lets
    // Qt's events through, which puts the callback in the middle of the build.
    QTimer::singleShot(0, window.get(), [&] {
        saveEnabled = control<QPushButton>(window.get(), 1)->isEnabled();
        listEnabled = window->driveList()->isEnabled();
        closed = window->close();  // the close box during the build
    });
    window->save();
    // Has to come before the optionals are read, because reading an empty one is undefined.
    ASSERT_TRUE(saveEnabled.has_value());
    EXPECT_FALSE(*saveEnabled);
    EXPECT_FALSE(*listEnabled);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    // The refused close still counts as a cancel, and it came early enough that the build had not
    // written its file.
    EXPECT_FALSE(fs::exists(fs::path(out()) / "P.EXE"));
    EXPECT_TRUE(control<QPushButton>(window.get(), 1)->isEnabled());
    // The same call that was refused during the build is accepted now, so the refusal does not
    // outlast it.
    EXPECT_TRUE(window->close());  // after the build the window closes
}

}  // namespace

namespace {

TEST_F(TobrinelWindow, InstallSaveWritesOneDiskAndCloses) {
    ASSERT_EQ(window->start({"/INSTALL", "/QUICKFORMAT"}, logon), Shell::Start::ShowWindow);
    window->show();
    // In installation mode the choice is not offered at all; in the normal mode it is there and
    // checked.
    EXPECT_TRUE(window->emergencyBox()->isHidden());
    // The whole build runs inside click(), so the window's closing and the image can be checked
    // straight afterwards.
    control<QPushButton>(window.get(), 1)->click();
    EXPECT_FALSE(window->isVisible());
    const fs::path image = temp.dir() / "floppy" / "A" / "RESCUE1.IMG";
    ASSERT_TRUE(fs::exists(image));
    // The image is a whole, clean FAT floppy carrying the rescue label.
    if (fs::exists("/usr/sbin/fsck.fat") && fs::exists("/usr/bin/mlabel")) {
        // With -n the check changes nothing on the image, and a status other than 0 means that it
        // found errors. Both tools are optional: on a machine without them this part is skipped.
        auto fsck = osv::testing::run({"/usr/sbin/fsck.fat", "-n", image.string()});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        // The image's path is passed as the shell's $1, and the word before it only fills $0, so
        // spaces or quotes in the path do no harm.
        auto label = osv::testing::run({"/bin/sh", "-c",
                                        "MTOOLS_SKIP_CHECK=1 exec /usr/bin/mlabel -i \"$1\" -s :: 2>&1",
                                        "mlabel", image.string()});
        EXPECT_EQ(label.status, 0) << label.output;
        EXPECT_NE(label.output.find("RESCUE DISK"), std::string::npos) << label.output;
    }
    // Counts the requests to insert a disk. One disk is written, so there must be exactly one.
    int prompts = 0;
    for (const auto& box : boxes.shown()) {
        EXPECT_EQ(box.text.find("saved successfully"), std::string::npos);  // no dialog 173
        if (box.text.find("Insert") != std::string::npos) ++prompts;
    }
    EXPECT_EQ(prompts, 1);
}

}  // namespace

namespace {

// However the sheet ends, OK keeps what changed on it and every other way
// puts back what it found.
TEST_F(TobrinelWindow, TheOptionsSheetKeepsOrRestoresByHowItEnds) {
    enum class End { OkButton, CancelButton, Escape, CloseBox };
    // The OK row must stay last. It leaves quick formatting and the added item in the shell, and a
    // row after it that restores would find Quick where the last check expects Full.
    const struct {
        End end;
        bool kept;
    } rows[] = {
        {End::CancelButton, false}, {End::Escape, false}, {End::CloseBox, false}, {End::OkButton, true}};
    ASSERT_EQ(window->start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    window->show();
    std::ofstream(temp.dir() / "new.txt") << "new";
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.end));
        // Read again for each row, since the rows share one window and a kept item would raise the
        // count.
        const std::size_t before = window->shell().items().size();
        window->openOptions(false);
        osv::ui::PropertySheet* sheet = window->optionsSheet();
        // The sheet has to be active for the Escape key to reach it as it would from a user.
        ASSERT_TRUE(osv::ui::testing::showAndActivate(sheet));
        ASSERT_TRUE(sheet->setCurrentPage(1));
        control<QRadioButton>(sheet, 106)->click();  // quick format
        // The sheet changes the shell at once, not only on OK. These checks prove that there is
        // something to put back before the sheet ends.
        ASSERT_EQ(window->shell().formatting(), Formatting::Quick);
        addFilesToItemsPage(sheet, {QString::fromStdString((temp.dir() / "new.txt").string())});
        ASSERT_EQ(window->shell().items().size(), before + 1);
        switch (row.end) {
            case End::OkButton:
                control<QPushButton>(sheet, osv::ui::kSheetOk)->click();
                break;
            case End::CancelButton:
                control<QPushButton>(sheet, osv::ui::kSheetCancel)->click();
                break;
            case End::Escape:
                QTest::keyClick(sheet, Qt::Key_Escape);
                break;
            case End::CloseBox:
                sheet->close();
                break;
        }
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(window->shell().items().size(), row.kept ? before + 1 : before);
        // Full is what the sheet finds in each of the rows, so it is also what a restore gives
        // back.
        EXPECT_EQ(window->shell().formatting(), row.kept ? Formatting::Quick : Formatting::Full);
    }
}

TEST_F(TobrinelWindow, TheOptionsSheetsControlsAnswerWithTheirPagesTopic) {
    ASSERT_EQ(window->start({"/DEST", "A:"}, logon), Shell::Start::ShowWindow);
    window->openOptions(false);
    osv::ui::PropertySheet* sheet = window->optionsSheet();
    ASSERT_TRUE(osv::ui::testing::showAndActivate(sheet));
    // Must hold before the tab texts are read by index.
    ASSERT_EQ(sheet->pageCount(), 2);
    EXPECT_EQ(sheet->tabBar()->tabText(0), "UnLock Items");
    EXPECT_EQ(sheet->tabBar()->tabText(1), "Formatting");
    EXPECT_EQ(sheet->button(osv::ui::kSheetApply), nullptr);  // the panel has OK and Cancel only
    EXPECT_TRUE(sheet->windowFlags() & Qt::WindowContextHelpButtonHint);

    // Records the help requests from here to the end of the test, in the order they are made.
    osv::ui::testing::RecordedHelp help;
    // "What's This?" on the items list, then on the Add button by the right-click menu.
    QWidget* list = osv::ui::findControl(sheet, 101);
    QHelpEvent whatsThis(QEvent::WhatsThis, QPoint(2, 2), list->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(list, &whatsThis);
    QWidget* add = osv::ui::findControl(sheet, 19998);
    // The right click is sent to the sheet and not to the button, so the point has to be in the
    // sheet's coordinates; the sheet finds the control under it.
    QPoint at = add->mapTo(sheet, QPoint(3, 3));
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, sheet->mapToGlobal(at));
    QApplication::sendEvent(sheet, &right);
    ASSERT_NE(sheet->whatsThisMenu(), nullptr);
    // Triggering the menu's first entry stands for the user's choice, so no mouse click on a popup
    // is needed.
    sheet->whatsThisMenu()->actions().front()->trigger();
    // F1 on a radio button of the Formatting page, then the sheet's Help button.
    ASSERT_TRUE(sheet->setCurrentPage(1));
    QWidget* quick = osv::ui::findControl(sheet, 106);
    // F1 is answered for the control it is pressed on, so the radio button gets the focus first.
    quick->setFocus();
    QTest::keyClick(quick, Qt::Key_F1);
    control<QPushButton>(sheet, osv::ui::kSheetHelp)->click();

    // The loop below reads four requests by index, so any other number has to stop the test here.
    ASSERT_EQ(help.requests().size(), 4u);
    // The topic is the id of the page the control sits on, 176 for the items and 177 for the
    // formatting. The Help button asks about the page as a whole, so its control is 0.
    const struct {
        std::uint32_t topic, control;
    } expected[] = {{176, 101}, {176, 19998}, {177, 106}, {177, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(help.requests()[i].program, "tobrinel") << i;
        EXPECT_EQ(help.requests()[i].topic, expected[i].topic) << i;
        EXPECT_EQ(help.requests()[i].controlId, expected[i].control) << i;
    }
    sheet->reject();
}

}  // namespace

// The ScreenLock, Logon Message and File Protection pages and their dialogs
// on the offscreen platform, over a fake library and a real registry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "control-center/file_protection_logic.h"
#include "control-center/logon_message_logic.h"
#include "control-center/never_list_logic.h"
#include "control-center/page_table.h"
#include "control-center/screen_lock_logic.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/tests/widgets/foreign_grab.h"
#include "control-center/widgets/control_center_sheet.h"
#include "control-center/widgets/screen_lock_icon.h"
#include "platform/monitor/tests/support/x_server.h"
#include "platform/ui/hot_key_edit.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/multi_select_list.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/machine_root.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"
#include "security-library/protection/product_directory.h"

namespace osv::mirka::testing {
namespace {

namespace fs = std::filesystem;
using osv::ui::testing::findById;

constexpr const char* kUserKey = "SOFTWARE\\Quenlark\\Ostrival\\ALICE";

// A saver program that writes its name and arguments to saver.log.
void writeSaver(const fs::path& path, const fs::path& log) {
    fs::create_directories(path.parent_path());
    // Each run appends one line: the program's name, its arguments in brackets and its working
    // directory, so a run without arguments shows []. The stream is a temporary, closed at the end
    // of this statement, so the script is complete before it is made executable.
    std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") [$*] $(pwd)\" >> '" << log.string() << "'\n";
    ::chmod(path.c_str(), 0755);
}

// Savers run as separate processes, so their lines may come late. The log is polled for up to 200
// x 25 ms, five seconds; after that the lines found so far are returned, and the caller has to
// check how many there are.
std::vector<std::string> logLines(const fs::path& log, std::size_t expected) {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        // The file is read from its start on every turn, so lines from the turn before must go.
        lines.clear();
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        if (lines.size() >= expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return lines;
}

// Runs `f` on the modal dialog that the next statement opens.
void whenModal(std::function<void(QWidget*)> f) {
    // The timer fires only once an event loop runs, and that should be the loop of the dialog
    // opened next. Anything that pumps events in between would run this too early, with no modal
    // widget to find. `f` is moved into the closure because whenModal has returned by then.
    QTimer::singleShot(0, [f = std::move(f)] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        f(w);
    });
}

// Runs the pages over a FakeLibrary, with no service process. Tests set up `lib` and any saver
// files first and then call open(), since the session and the pages are made there.
class ProtectionPages : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        osv::testing::QtTest::SetUp();
        // Copied into a string before the variable is removed, as the pointer from getenv need not
        // stay valid. An empty optional means there was nothing to restore.
        if (const char* d = std::getenv("DISPLAY")) display_ = d;
        ::unsetenv("DISPLAY");  // the trial registration is skipped unless a test gives a display
        lib.user.userClass = kSuperUserClass;
        product = root.dir() / "product";
        fs::create_directories(product);
        win::Registry::create(win::RegRoot::LocalMachine, kvx::kProductKey)
            .writeString("Directory", product.string());
    }
    void TearDown() override {
        // The sheet was built on *session, so it has to go first.
        sheet.reset();
        session.reset();
        if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
        osv::testing::QtTest::TearDown();
    }
    // A test may open more than once, for instance as another user. It resets the sheet
    // beforehand, because the next line destroys the session that the old sheet was built on.
    ControlCenterSheet& open(std::uint32_t page) {
        session = std::make_unique<ControlCenterSession>(lib);
        EXPECT_EQ(session->start(), 0u);
        sheet = std::make_unique<ControlCenterSheet>(*session);
        EXPECT_TRUE(osv::ui::testing::showAndActivate(sheet.get()));
        for (int i = 0; i < sheet->pageCount(); ++i) {
            if (sheet->page(i)->dialogId() == page) {
                EXPECT_TRUE(sheet->setCurrentPage(i));
            }
        }
        EXPECT_EQ(sheet->currentPageWidget()->dialogId(), page);
        return *sheet;
    }
    // Searches the whole sheet, not just the page showing: the Logon Message test reaches the idle
    // minutes field of another page this way.
    template <class T = QWidget>
    T* item(std::uint32_t id) {
        return findById<T>(sheet.get(), id);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const auto& b : boxes.shown()) texts.push_back(b.text);
        return texts;
    }
    // Opened anew for each read, so a check after Apply does not depend on a handle from before
    // it.
    static std::optional<win::Registry> userKey() {
        return win::Registry::open(win::RegRoot::CurrentUser, kUserKey);
    }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    fs::path product;
    std::unique_ptr<ControlCenterSession> session;
    std::unique_ptr<ControlCenterSheet> sheet;
    std::optional<std::string> display_;
};

TEST_F(ProtectionPages, SaversRunTheirSettingsAndPreviewAndTheBlankScreenStoresNothing) {
    const fs::path log = root.dir() / "saver.log";
    // One saver in the Windows folder and one in the System folder, with the extension in
    // different case; both must be listed.
    writeSaver(root.root().windowsDir() / "Stars.scr", log);
    writeSaver(root.root().systemDir() / "Waves.SCR", log);
    open(kPageScreenLock);
    auto* list = item<QComboBox>(kListSaver);
    // The built-in blank screen comes first, then the two programs.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "OSV Blank Screen");
    EXPECT_EQ(list->currentIndex(), 1) << "a first visit saves the first saver";
    // Opening the page has already stored this path; nothing was applied yet.
    EXPECT_EQ(userKey()->readString("SAVER"), (root.root().windowsDir() / "Stars.scr").string());
    EXPECT_FALSE(item(kButtonSaverSettings)->isEnabled());

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);  // Waves
    ASSERT_EQ(list->currentIndex(), 2);
    EXPECT_TRUE(item(kButtonSaverSettings)->isEnabled());
    EXPECT_TRUE(sheet->applyEnabled());
    // Apply is still pending here. Both buttons act on the saver chosen in the list, Waves, and
    // not on the stored one, Stars.
    QTest::mouseClick(item<QPushButton>(kButtonSaverSettings), Qt::LeftButton);
    QTest::mouseClick(item<QPushButton>(kButtonSaverPreview), Qt::LeftButton);
    const auto lines = logLines(log, 2);
    // Fewer lines would mean that one of the buttons started nothing. The prefix compared below is
    // 13 characters: 9 for the name, a space, the two brackets and a space.
    ASSERT_EQ(lines.size(), 2u);
    // Both run with no arguments; the two may finish in either order.
    for (const std::string& l : lines) EXPECT_EQ(l.substr(0, 13), "Waves.SCR [] ");
    // Just one of the two lines may name the System folder. That tells Preview from Settings
    // without relying on which finished first.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waves.SCR [] " + root.root().systemDir().string()), 1)
        << "preview runs in the System folder";

    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_FALSE(item(kButtonSaverPreview)->isEnabled());
    sheet->pressApply();
    EXPECT_EQ(userKey()->readString("SAVER"), "");
    // One Apply gives one change. The saver stored when the page opened is not counted.
    EXPECT_EQ(lib.screenLockChanges, 1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ProtectionPages, TheHotKeyTypedIsStoredInRegistryFormAndFunctionKeysBeep) {
    osv::ui::testing::RecordedBeeps beeps;
    open(kPageScreenLock);
    auto* hotKey = item<ui::HotKeyEdit>(kHotKeyControl);
    EXPECT_EQ(hotKey->text(), "Ctrl + Shift + Y");
    hotKey->setFocus();
    // F5 and the keypad 7 are both refused: each gives a beep, the old combination stays in the
    // field and the page does not count as changed.
    QTest::keyClick(hotKey, Qt::Key_F5);
    QTest::keyClick(hotKey, Qt::Key_7, Qt::KeypadModifier);
    EXPECT_EQ(beeps.count(), 2u);
    EXPECT_EQ(hotKey->text(), "Ctrl + Shift + Y");
    EXPECT_FALSE(sheet->applyEnabled());
    QTest::keyClick(hotKey, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(hotKey->text(), "Ctrl + Alt + K");
    sheet->pressApply();
    // The low byte is the letter and the high byte the modifiers: K is 0x4b, and Control (2) with
    // Alt (1) makes 0x03, so 0x034b.
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x034bu);
    EXPECT_EQ(lib.screenLockChanges, 1);
    EXPECT_EQ(lib.configWrites, 0) << "the idle minutes did not change";

    // Cleared, the key cannot be left.
    QTest::keyClick(hotKey, Qt::Key_Backspace);
    // An empty field stops Apply with a message. The focus goes back to the field, and the
    // registry keeps the last good value.
    sheet->pressApply();
    EXPECT_EQ(messages(), std::vector<std::string>{"The Hotkey is invalid."});
    EXPECT_EQ(QApplication::focusWidget(), hotKey);
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x034bu);
}

TEST_F(ProtectionPages, AKeyAnotherClientHoldsIsRefusedOnApply) {
    if (!osv::monitor::testing::VirtualXServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    // Declared before the grab below, so the grab's connection is closed before this server is
    // stopped.
    osv::monitor::testing::VirtualXServer server;
    if (!server.started()) GTEST_SKIP() << "Xvfb did not start";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ForeignKeyGrab other(server.display(), 'k');
    // Without a grab in place the combination would be free, and the refusal expected below would
    // have nothing to cause it.
    ASSERT_TRUE(other.held());
    open(kPageScreenLock);
    auto* hotKey = item<ui::HotKeyEdit>(kHotKeyControl);
    hotKey->setFocus();
    QTest::keyClick(hotKey, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    sheet->pressApply();
    EXPECT_EQ(messages(),
              std::vector<std::string>{"This hotkey is already registered by another application. "
                                       "Please select a different combination."});
    // Still the combination from before the refused Apply: 0x59 is Y, and Control (2) with Shift
    // (4) makes 0x06.
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x0659u);
    EXPECT_EQ(QApplication::focusWidget(), hotKey);
    EXPECT_EQ(sheet->currentPageWidget()->dialogId(), kPageScreenLock);
    // Only K is held by the other client. Ctrl + Alt + J passes on the same open page, stored as
    // 0x4a under 0x03.
    QTest::keyClick(hotKey, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    sheet->pressApply();
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x034au);
}

TEST_F(ProtectionPages, TheLogonMessageKeepsItsLimitsAndIsWrittenByLineNumber) {
    osv::ui::testing::RecordedBeeps beeps;
    lib.config.flagWords[3] = 1;
    open(kPageLogonMessage);
    auto* edit = item<QPlainTextEdit>(kEditLogonMessage);
    edit->setFocus();
    // Fifty characters fill a line exactly. The next one is dropped with a beep, which is the only
    // beep so far.
    QTest::keyClicks(edit, QString(50, 'a'));
    QTest::keyClicks(edit, "b");  // a 51st character
    EXPECT_EQ(edit->toPlainText(), QString(50, 'a'));
    EXPECT_EQ(beeps.count(), 1u);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "Second");
    QApplication::clipboard()->setText(QString(45, 'p'));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);  // 6 + 45 > 50
    // The whole paste is refused, not cut to fit: the line still reads "Second" when the next
    // paste is added to it.
    EXPECT_EQ(beeps.beeps().back(), 0x30u);
    // Five characters after the six of "Second" make 11, so this paste fits.
    QApplication::clipboard()->setText(" line");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    // Sent as a key event that carries the accented letter as its text. It is answered with a
    // message box instead of a beep, and the letter is not inserted.
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUtf8("\xc3\xa9"), Qt::NoModifier);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Only alphanumeric, non-accented characters are allowed."});
    QTest::keyClicks(edit, "Third");
    QTest::keyClick(edit, Qt::Key_Return);  // no fourth line
    // One comparison covers all the refusals above: no "b", no long paste, no accented letter and
    // no line break after "Third".
    EXPECT_EQ(edit->toPlainText(), QString(50, 'a') + "\nSecond line\nThird");
    EXPECT_TRUE(sheet->applyEnabled());
    sheet->pressApply();
    // Line n of the text is stored as message 1000 + n, so the three lines fill 1001 to 1003,
    // without line breaks.
    EXPECT_EQ(std::string(lib.messages[1001].text), std::string(50, 'a'));
    EXPECT_EQ(std::string(lib.messages[1002].text), "Second line");
    EXPECT_EQ(std::string(lib.messages[1003].text), "Third");
    EXPECT_EQ(osv::ui::testing::checkMnemonics(sheet->currentPageWidget()), std::vector<std::string>{});
}

TEST_F(ProtectionPages, WithoutTheRightTheMessageCannotBeEdited) {
    lib.user.rights = kRightManageUsers | kRightConfiguration;
    // The length is kept beside the text and has to match it: "Hello" is 5. Message 1001 is left
    // empty, which puts the only text on the second line.
    lib.messages[1002].length = 5;
    std::strcpy(lib.messages[1002].text, "Hello");
    // Opened on About because open() expects to find the page it is given, and this user has no
    // Logon Message page.
    open(kPageAbout);
    // Logon Message needs right 0x02: the page is not in the sheet.
    for (int i = 0; i < sheet->pageCount(); ++i) EXPECT_NE(sheet->page(i)->dialogId(), kPageLogonMessage);
    sheet.reset();
    // Now the other way round: this right alone brings the page back with an editable field, while
    // the idle minutes on the ScreenLock page stay off.
    lib.user.rights = kRightLogonMessage;
    lib.user.userClass = kPrimaryUserClass;
    open(kPageLogonMessage);
    EXPECT_EQ(item<QPlainTextEdit>(kEditLogonMessage)->toPlainText().toStdString(), "Hello\n")
        << "an empty first line vanishes";
    EXPECT_TRUE(item(kEditLogonMessage)->isEnabled());
    EXPECT_FALSE(item(kEditIdleMinutes)->isEnabled()) << "idle minutes need right 0x04";
}

TEST_F(ProtectionPages, TheAdvancedDialogRefusesOutOfRangeAndANewDelayIsApplied) {
    open(kPageFileProtection);
    // Nothing has been stored yet, so this is the default.
    EXPECT_EQ(readReencryptionDelay(), 20u);
    bool checked = false;
    whenModal([&](QWidget* d) {
        EXPECT_EQ(d->objectName(), "3132");
        auto* edit = findById<ui::LimitedEdit>(d, kEditDelay);
        EXPECT_EQ(edit->text(), "20");
        edit->selectAll();
        // 200 is above the limit of 120. Return gives the message and puts the old value back,
        // selected, and the dialog stays open so that 45 can be typed next.
        QTest::keyClicks(edit, "200");
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), "20") << "the spin's last position again";
        EXPECT_EQ(edit->selectedText(), "20");
        edit->selectAll();
        QTest::keyClicks(edit, "45");
        QTest::mouseClick(findById<QPushButton>(d, win::kIdOk), Qt::LeftButton);
        checked = true;
    });
    QTest::mouseClick(item<QPushButton>(kButtonAdvanced), Qt::LeftButton);
    EXPECT_TRUE(checked);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "The re-encryption time is out of range. Set a value between 5 and 120."});
    // OK in the dialog marks the page as changed; the new delay is read back once Apply has run.
    EXPECT_TRUE(sheet->applyEnabled());
    sheet->pressApply();
    EXPECT_EQ(readReencryptionDelay(), 45u);
}

std::vector<std::string> storedList(const fs::path& path) {
    // A named local, because the call below receives only its pointer and size.
    const kvx::SecureBytes key = kvx::neverListKey();
    return kvx::readNeverListFile(path.string(), {key.data(), key.size()}).names;
}

// Opens Advanced, then one never-list dialog, and runs `inside` on it.
void inNeverListDialog(QPushButton* advanced, std::uint32_t button,
                       const std::function<void(QWidget*)>& inside, bool pressOk = true) {
    // Two timers, one inside the other. The outer runs in the Advanced dialog and arms the inner
    // before it clicks the button that opens the never list. Everything is captured by value, as
    // each closure runs after the whenModal call that took it has returned.
    whenModal([=](QWidget* d) {
        whenModal([=](QWidget* list) {
            // An ASSERT that fails in `inside` leaves only that function. The click below still
            // closes the dialog, so the test ends instead of waiting in its event loop.
            inside(list);
            QTest::mouseClick(findById<QPushButton>(list, pressOk ? win::kIdOk : win::kIdCancel),
                              Qt::LeftButton);
        });
        QTest::mouseClick(findById<QPushButton>(d, button), Qt::LeftButton);
        // Advanced is cancelled, yet the list is kept: the never-list dialog saves on its own OK.
        QTest::mouseClick(findById<QPushButton>(d, win::kIdCancel), Qt::LeftButton);
    });
    QTest::mouseClick(advanced, Qt::LeftButton);
}

TEST_F(ProtectionPages, NeverEncryptedFilesAddRemoveAndRestore) {
    // Three answers, of which one is new. The second repeats the first in another folder and
    // another case, and the third matches a built-in name; so names are compared without folder or
    // case.
    osv::ui::testing::ScriptedFileDialogs files({"/home/alice/Budget.XLS", "/tmp/budget.xls", "/x/AGENT.ID"});
    open(kPageFileProtection);
    inNeverListDialog(item<QPushButton>(kButtonAdvanced), kButtonNeverEncrypted, [&](QWidget* d) {
        auto* list = findById<ui::MultiSelectList>(d, kListNeverEncrypted);
        // With no file yet, the list shows the 46 built-in names. The first of them is current,
        // and a built-in cannot be removed.
        EXPECT_EQ(list->count(), 46);
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_FALSE(findById(d, kButtonRemoveNeverEncrypted)->isEnabled());
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(findById<QPushButton>(d, kButtonAddNeverEncrypted), Qt::LeftButton);
        // Three clicks add one line. It goes to the end, at index 46, and becomes the current row,
        // which turns Remove on.
        EXPECT_EQ(list->count(), 47);
        EXPECT_EQ(list->currentRow(), 46);
        EXPECT_EQ(list->item(46)->text(), "Budget.XLS");
        EXPECT_TRUE(findById(d, kButtonRemoveNeverEncrypted)->isEnabled());
        EXPECT_TRUE(osv::ui::testing::expectTabChain(
            d, {kListNeverEncrypted, kButtonAddNeverEncrypted, kButtonRemoveNeverEncrypted,
                kButtonRestoreDefaults, win::kIdOk, win::kIdCancel, ui::kSheetHelp}));
        EXPECT_EQ(osv::ui::testing::checkMnemonics(d), std::vector<std::string>{});
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(d));
        EXPECT_FALSE(
            osv::ui::testing::saveScreenshot(d, "control-center/3129-Never Encrypted Files").empty());
    });
    // A file dialog opened for each click: a duplicate is noticed only after the file has been
    // chosen.
    ASSERT_EQ(files.shown().size(), 3u);
    EXPECT_EQ(files.shown()[0].title, "Add Never Encrypted File");
    EXPECT_EQ(files.shown()[0].proposedName, "*.*");
    EXPECT_FALSE(files.shown()[0].mustExist);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Your selection is already in the list.",
                                                    "Your selection is already in the list."}));
    // Only the user's own name is in the file; the 46 built-ins are not written to it.
    EXPECT_EQ(storedList(product / "NEVERENC.DAT"), std::vector<std::string>{"Budget.XLS"})
        << "a missing file is created";

    // Selected built-ins stay; the user's line goes; Restore Defaults keeps 46.
    inNeverListDialog(item<QPushButton>(kButtonAdvanced), kButtonNeverEncrypted, [&](QWidget* d) {
        auto* list = findById<ui::MultiSelectList>(d, kListNeverEncrypted);
        ASSERT_EQ(list->count(), 47);
        // Rows 40 to 45 are six built-ins and row 46 is the user's. Remove takes only the last, so
        // 47 lines become 46.
        list->setSelectedRange(40, 46, true);
        auto* remove = findById<QPushButton>(d, kButtonRemoveNeverEncrypted);
        // The button needs the focus before it is disabled, or the hand-over to the list would not
        // be tested.
        remove->setFocus();
        QTest::mouseClick(remove, Qt::LeftButton);
        EXPECT_EQ(list->count(), 46);
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_EQ(d->focusWidget(), list) << "a disabled button hands the focus to the list";
    });
    EXPECT_TRUE(storedList(product / "NEVERENC.DAT").empty());
}

TEST_F(ProtectionPages, NeverDecryptApplicationsHoldTenAndASecondaryUserOnlyLooks) {
    osv::ui::testing::ScriptedFileDialogs files;
    // One answer more than the ten that fit, so running out of answers cannot be what ends the
    // adding.
    for (int i = 0; i < 11; ++i) files.answer("/usr/bin/tool" + std::to_string(i));
    open(kPageFileProtection);
    inNeverListDialog(item<QPushButton>(kButtonAdvanced), kButtonNeverDecrypt, [&](QWidget* d) {
        auto* add = findById<QPushButton>(d, kButtonAddNeverDecrypt);
        for (int i = 0; i < 10; ++i) QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_EQ(findById<QListWidget>(d, kListNeverDecrypt)->count(), 10);
        EXPECT_FALSE(add->isEnabled()) << "ten is the most";
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(d));
        EXPECT_FALSE(
            osv::ui::testing::saveScreenshot(d, "control-center/3130-Never Decrypt Applications").empty());
    });
    ASSERT_EQ(files.shown().size(), 10u);
    EXPECT_EQ(files.shown()[0].title, "Add Never Decrypt Application");
    EXPECT_TRUE(files.shown()[0].mustExist);
    EXPECT_EQ(ui::parseFileFilter(files.shown()[0].filter)[0].patterns, std::vector<std::string>{"*"});
    ASSERT_EQ(storedList(product / "NEVERDEC.DAT").size(), 10u);
    // The names are stored in the order they were added, and without their folder.
    EXPECT_EQ(storedList(product / "NEVERDEC.DAT")[0], "tool0");

    // The same files are opened again by a user of another class. The ten stored names are still
    // listed, but the buttons that would change a list are off.
    sheet.reset();
    lib.user.userClass = kSecondaryUserClass;
    open(kPageFileProtection);
    inNeverListDialog(item<QPushButton>(kButtonAdvanced), kButtonNeverDecrypt, [&](QWidget* d) {
        EXPECT_EQ(findById<QListWidget>(d, kListNeverDecrypt)->count(), 10);
        EXPECT_FALSE(findById(d, kButtonAddNeverDecrypt)->isEnabled());
        EXPECT_FALSE(findById(d, kButtonRemoveNeverDecrypt)->isEnabled());
    });
    // The other list is closed to this user as well, including Restore Defaults.
    inNeverListDialog(item<QPushButton>(kButtonAdvanced), kButtonNeverEncrypted, [&](QWidget* d) {
        EXPECT_FALSE(findById(d, kButtonAddNeverEncrypted)->isEnabled());
        EXPECT_FALSE(findById(d, kButtonRestoreDefaults)->isEnabled());
    });
}

TEST_F(ProtectionPages, TheSheetCarriesTheScreenLockIconAtBothSizes) {
    open(kPageFileProtection);  // set as the page opens, whichever page shows
    const QIcon icon = sheet->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        // Both pictures are converted to one format, so that the comparison turns on the pixels
        // alone.
        const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(shown, screenLockIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32))
            << size;
        // A picture, not an empty square: the glass and the brass are both in it.
        int glass = 0, brass = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = shown.pixelColor(x, y);
                // Only fully opaque pixels of exactly this colour count. A blank or transparent
                // picture leaves both counters at zero.
                if (c.alpha() == 255 && c == QColor(0x1a, 0x3a, 0x7a)) ++glass;
                if (c.alpha() == 255 && c == QColor(0xe0, 0xb0, 0x20)) ++brass;
            }
        EXPECT_GT(glass, 0) << size;
        EXPECT_GT(brass, 0) << size;
    }
}

TEST_F(ProtectionPages, TabChainsMnemonicsAndPictures) {
    open(kPageScreenLock);
    // Each chain lists only the page's own controls, in tab order; the buttons common to the sheet
    // are added in the loop. Controls that are off have no place in a chain.
    const struct {
        std::uint32_t page;
        std::vector<std::uint32_t> chain;
    } cases[] = {
        {kPageScreenLock, {kListSaver, kEditIdleMinutes, kHotKeyControl}},  // Settings and Preview are off
        {kPageFileProtection, {kButtonLaunchExplorer, kButtonQuivaneFolders, kButtonAdvanced}},
        {kPageLogonMessage, {kEditLogonMessage}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < sheet->pageCount(); ++i) {
            if (sheet->page(i)->dialogId() == c.page) {
                ASSERT_TRUE(sheet->setCurrentPage(i));
            }
        }
        std::vector<std::uint32_t> chain = c.chain;
        // After the page's controls the focus passes OK, Cancel and Help and ends on the tabs.
        // Apply is missing, as nothing has been changed.
        chain.insert(chain.end(), {ui::kSheetOk, ui::kSheetCancel, ui::kSheetHelp, ui::kSheetTabs});
        EXPECT_TRUE(osv::ui::testing::expectTabChain(sheet.get(), chain)) << c.page;
        EXPECT_EQ(osv::ui::testing::checkMnemonics(sheet->currentPageWidget()), std::vector<std::string>{})
            << c.page;
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(sheet.get())) << c.page;
        const ui::PropertyPage* page = sheet->currentPageWidget();
        EXPECT_FALSE(osv::ui::testing::saveScreenshot(sheet.get(), "control-center/" +
                                                                       std::to_string(page->dialogId()) +
                                                                       "-" + page->title().toStdString())
                         .empty());
    }
    // Stays false if the dialog did not open or the screenshot was not saved, so one check at the
    // end covers both.
    bool pictured = false;
    whenModal([&](QWidget* d) {
        EXPECT_TRUE(
            osv::ui::testing::expectTabChain(d, {kEditDelay, kButtonNeverEncrypted, kButtonNeverDecrypt,
                                                 win::kIdOk, win::kIdCancel, ui::kSheetHelp}));
        EXPECT_EQ(osv::ui::testing::checkMnemonics(d), std::vector<std::string>{});
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(d));
        pictured =
            !osv::ui::testing::saveScreenshot(d, "control-center/3132-Advanced File Protection Settings")
                 .empty();
        // Escape closes the dialog, which lets the click that opened it return.
        QTest::keyClick(d, Qt::Key_Escape);
    });
    // The loop ended on the Logon Message page. The button is found by its id on a page that is
    // not showing, and the click is sent straight to it.
    QTest::mouseClick(item<QPushButton>(kButtonAdvanced), Qt::LeftButton);
    EXPECT_TRUE(pictured);
}

}  // namespace
}  // namespace osv::mirka::testing

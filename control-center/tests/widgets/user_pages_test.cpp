// The user pages and their dialogs on the offscreen platform, over a fake
// security library: the loading dialog, the properties sheet, export with
// the private-key choice, the command line's import, the drawn lines, help,
// tab chains and pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <functional>

#include "control-center/page_table.h"
#include "control-center/tests/core/exported_record.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/control_center_sheet.h"
#include "control-center/widgets/dialog_prompts.h"
#include "control-center/widgets/user_dialogs.h"
#include "control-center/widgets/user_lines.h"
#include "control-center/widgets/user_properties.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/ui/up_down_edit.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

using osv::ui::testing::expectTabChain;
using osv::ui::testing::findById;
using osv::ui::testing::saveScreenshot;

// Builds a user record on which no field is left undefined: everything starts at zero, so the
// copied name ends in a zero byte as long as it is shorter than the field. The id comes from the
// first two characters only, so CAROL gets 'C','A', while S100 and S101 get the same id.
tdKVXUSER stored(const char* name, std::uint16_t userClass, std::uint16_t origin = kOriginLocal) {
    tdKVXUSER u{};
    std::memcpy(u.name, name, std::strlen(name));
    u.userClass = userClass;
    u.origin = origin;
    u.keySize = 512;
    u.id.id[0] = static_cast<std::uint8_t>(name[0]);
    u.id.id[1] = static_cast<std::uint8_t>(name[1]);
    return u;
}

// Collects the texts in the order the boxes were shown, so a test can compare the wording, the
// number and the order of the messages in one step.
std::vector<std::string> texts(const osv::testing::ScriptedMessageBoxes& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes.shown()) out.push_back(b.text);
    return out;
}

std::vector<std::string> lines(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// The visible top-level window with that id, or nullptr.
QWidget* shownWindow(const char* id) {
    // Qt lists hidden top-level windows too, so the visibility test is what tells a dialog on
    // screen from one that is closed but still exists.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == id && w->isVisible()) return w;
    return nullptr;
}

// Notes at each add whether the keys dialog stands in front, and pictures it.
class WatchedLibrary : public FakeLibrary {
  public:
    // The window is looked for before the add is passed on to the fake, so each entry records what
    // was on screen at the moment the library was called. The result and the recorded call remain
    // the fake's own.
    bool userAdd(tdKVXUSER& u, tdKVXPWCHANGE& password) override {
        QWidget* keys = shownWindow("3128");
        keysShown.push_back(keys != nullptr);
        // The entry was pushed just above, so a size of 1 means the first add. Later adds are
        // noted but not pictured.
        if (keys && keysShown.size() == 1)
            pictured = !osv::ui::testing::saveScreenshot(keys, "control-center/3128-Keys").empty();
        return FakeLibrary::userAdd(u, password);
    }
    // One entry per add, in call order. A missing dialog gives a false entry, and a missing add
    // gives a shorter vector.
    std::vector<bool> keysShown;
    bool pictured = false;
};

// The fixture of the tests below. The library is filled in SetUp and adjusted by the test, then
// open() builds a session over it and a sheet over the session. Changes to lib.users, lib.user or
// lib.config that the pages must see belong before open(). Dialogs run inside the call that opens
// them, so what should happen in them is queued first with onNextModal.
class UserPages : public osv::testing::QtTest {
  public:
    void SetUp() override {
        QtTest::SetUp();
        steps = std::make_unique<QObject>();
        // The user who is asking. What the pages allow depends on this class, so tests that need a
        // lesser user overwrite it before open().
        lib.user.userClass = kSuperUserClass;
        lib.user.rights = 0xff;
        lib.storedKey = {0x30, 0x0d, 0x02, 0x01, 0x05};
        // Tests depend on this list's order and make-up: ALICE is index 1 and the only primary
        // user, GUEST is index 4, and CAROL, BOB and IMPORTED are the three secondary users. The
        // names are not in alphabetical order, so a sorted list on a page shows that the page did
        // the sorting.
        lib.users = {stored("ROOT", kSuperUserClass),
                     stored("ALICE", kPrimaryUserClass),
                     stored("CAROL", kSecondaryUserClass),
                     stored("BOB", kSecondaryUserClass),
                     stored("GUEST", kGuestUserClass),
                     stored("KEY", kKeyChainUserClass),
                     stored("IMPORTED", kSecondaryUserClass, kOriginImported)};
        // Index 4 is GUEST. The count starts above zero so that a test can tell a stored 0 from a
        // value that was not changed.
        lib.users[4].guestLogonsLeft = 5;
    }
    void TearDown() override {
        // The order matters. Pending steps go first, so that no timer can fire while windows are
        // being taken down; the sheet goes before the session it was built on; and all of them go
        // before the base class finishes.
        steps.reset();
        sheet.reset();
        session.reset();
        QtTest::TearDown();
    }

    // Assigning a new session destroys the old one at once, while an old sheet would still refer
    // to it. A test that opens several times therefore resets the sheet at the end of each round.
    ControlCenterSheet& open(const CommandLine& commandLine = {}) {
        session = std::make_unique<ControlCenterSession>(lib);
        EXPECT_EQ(session->start(), 0u);
        // Set after start() and before the sheet is built, so the sheet finds the command line in
        // the session from its first moment.
        session->commandLine = commandLine;
        sheet = std::make_unique<ControlCenterSheet>(*session);
        EXPECT_TRUE(osv::ui::testing::showAndActivate(sheet.get()));
        return *sheet;
    }
    // Shows the page; the sheet is the active window again afterwards (the
    // loading dialog may have been in front).
    bool goTo(std::uint32_t id) {
        // Pages are found by dialog id rather than by position, so a test does not depend on the
        // order of the tabs. An id without a page gives false.
        for (int i = 0; i < sheet->pageCount(); ++i)
            if (sheet->page(i)->dialogId() == id) {
                const bool shown = sheet->setCurrentPage(i);
                // The activation stands first in the condition, so it is carried out even when the
                // page change was refused. The result is true only if both worked.
                return osv::ui::testing::showAndActivate(sheet.get()) && shown;
            }
        return false;
    }
    // An exported user file of that name in the machine root.
    std::filesystem::path writeRecord(const std::string& name) {
        const auto path = root.dir() / (name + ".DEU");
        // The id byte is the first letter of the name, so ERIN gets 'E', a letter with which none
        // of the stored users begins.
        const auto record = makeExportedRecord({.name = name, .idByte = static_cast<std::uint8_t>(name[0])});
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        return path;
    }
    QListWidget* list(std::uint32_t id) { return findById<QListWidget>(sheet.get(), id); }
    void select(std::uint32_t listId, const char* name) {
        QListWidget* l = list(listId);
        // The text must match exactly. If no line has that name the current row stays as it was
        // and nothing is reported, so a misspelt name shows up only in later checks.
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->text() == name) l->setCurrentRow(i);
    }
    void showType(std::uint16_t userClass) {
        auto* type = findById<QComboBox>(sheet.get(), kListUserType);
        // The class is looked up in the data of the entries, not in their visible text. A class
        // that is not offered gives index -1, which leaves the box without a choice.
        type->setCurrentIndex(type->findData(userClass));
    }
    void press(QWidget* root, std::uint32_t id) {
        // A real mouse click. When the button opens a modal dialog this call returns only after
        // that dialog has closed, so the step for the dialog must be queued beforehand.
        QTest::mouseClick(findById<QPushButton>(root, id), Qt::LeftButton);
    }

    // Runs `step` once on the next modal window that opens above the one
    // active now. Steps of a test that never meets its window die with it.
    void onNextModal(std::function<void(QWidget&)> step) {
        // Guarded: a later dialog may take the address of one that is gone.
        QPointer<QWidget> before = QApplication::activeModalWidget();
        // The timer belongs to `steps`, so resetting that object in TearDown also ends steps still
        // waiting for their window.
        auto* timer = new QTimer(steps.get());
        timer->setInterval(5);
        // Polling works because a modal dialog runs its own event loop, in which timers go on
        // firing while the test itself is held in the call that opened the dialog.
        QObject::connect(timer, &QTimer::timeout, [timer, before, step = std::move(step)] {
            QWidget* w = QApplication::activeModalWidget();
            // Being modal is not enough: the window must also be visible and active, since steps
            // check the focus and send keys. Until then the timer simply tries again. The window
            // that was in front when the step was queued does not count.
            if (!w || w == before.data() || !w->isVisible() || !w->isActiveWindow()) return;
            // Stopped before the step runs. A step may open another dialog, whose event loop would
            // otherwise let this timer fire again and repeat the step.
            timer->stop();
            // Deleted later rather than here, because the function now running, with `step` inside
            // it, is owned by the timer's connection.
            timer->deleteLater();
            step(*w);
        });
        timer->start();
    }

    // Members are destroyed in reverse order, so the library outlives the session, and the session
    // outlives the sheet, even without the resets in TearDown.
    osv::testing::TempRoot root;
    WatchedLibrary lib;
    std::unique_ptr<ControlCenterSession> session;
    std::unique_ptr<ControlCenterSheet> sheet;
    std::unique_ptr<QObject> steps;
};

// The pages of a properties sheet, in order.
std::vector<std::uint32_t> pagesOf(const ui::PropertySheet& s) {
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < s.pageCount(); ++i) ids.push_back(s.page(i)->dialogId());
    return ids;
}

TEST_F(UserPages, LoadingShowsItsProgressAndItsCancelClosesTheWholeSheetIsPictured) {
    osv::testing::ScriptedMessageBoxes boxes;
    // The first round lets the loading finish, the second presses Cancel in the dialog. The
    // expectations after the load are therefore written as !cancel.
    for (bool cancel : {false, true}) {
        open();
        bool seen = false;
        // The dialog is modeless: it is looked for among the windows while the
        // list loads (the loading lets events through between users).
        QTimer::singleShot(0, [&] {
            // Queued before the page change, because setCurrentPage returns only when the loading
            // is over. This runs at the first moment the loading handles events.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != "3126" || !w->isVisible()) continue;
                seen = true;
                EXPECT_EQ(findById<QLabel>(w, kTextLoading)->text(), "Loading User Information:");
                // The bar counts every stored user, seven here, although the Key Chain list ends
                // up with six lines because GUEST is not shown there.
                EXPECT_EQ(findById<QProgressBar>(w, kBarLoading)->maximum(),
                          static_cast<int>(lib.users.size()));
                // The round without Cancel only looks at the dialog and lets the load go on.
                if (!cancel) return;
                EXPECT_FALSE(saveScreenshot(w, "control-center/3126-Loading").empty());
                press(w, 2);
            }
        });
        sheet->setCurrentPage(1);  // Key Chain
        // Lets events still waiting after the load, such as those of closing windows, be handled
        // before the windows are examined.
        QApplication::processEvents();
        EXPECT_TRUE(seen) << cancel;
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->objectName() == "3126" && w->isVisible()) << cancel;
        EXPECT_EQ(sheet->isVisible(), !cancel);
        // A cancelled load must not count as done: the users stay marked as not loaded, and the
        // sheet is closed as well.
        EXPECT_EQ(session->users.loaded(), !cancel);
        if (!cancel) {
            // The lines are sorted by name, unlike the library's order, and hold users of each
            // class except the guest.
            EXPECT_EQ(lines(list(kListKeyChain)),
                      (std::vector<std::string>{"ALICE", "BOB", "CAROL", "IMPORTED", "KEY", "ROOT"}));
        }
        sheet.reset();
    }
    // Neither a finished nor a cancelled load has anything to tell the user in a message box.
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(UserPages, TheSheetStartsOnKeyChainForTheCommandLinesImport) {
    const auto path = writeRecord("ERIN");
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> messages;
        bool imported;
    } cases[] = {
        {"a file", path.string(), {"Selected user was successfully added to the Key Chain."}, true},
        {"no path", "", {}, false},
    };
    for (const auto& c : cases) {
        // Created before open(), because the import's message already appears while the sheet is
        // coming up. No page change or button press follows before the texts are compared.
        osv::testing::ScriptedMessageBoxes boxes;
        lib.user.userClass = kSecondaryUserClass;
        open({.keyChainImport = true, .importPath = c.path});
        EXPECT_EQ(sheet->currentPageWidget()->dialogId(), kPageKeyChain) << c.name;
        EXPECT_EQ(texts(boxes), c.messages) << c.name;
        // The request is used up once it has been handled, even when it came without a path, so
        // the same import is not started twice in a session.
        EXPECT_FALSE(session->commandLine.keyChainImport) << c.name;
        QListWidget* keyChain = list(kListKeyChain);
        const auto found = keyChain->findItems("ERIN", Qt::MatchExactly);
        // This has to be an ASSERT, since found[0] is read below. The second round also shows that
        // ERIN from the first did not stay: without Apply the import lives only in the session
        // that made it.
        ASSERT_EQ(found.size(), c.imported ? 1 : 0) << c.name;
        if (c.imported) {
            EXPECT_EQ(found[0]->data(kLineIconRole).toUInt(), kIconKeyChainUser);
        }
        sheet.reset();
    }
}

TEST_F(UserPages, AnImportThatCannotBeValidatedAsksAndAFailureNamesTheUserIsPictured) {
    const auto path = writeRecord("ERIN");
    struct Case {
        const char* name;
        std::vector<std::int32_t> codes;
        std::optional<bool> warningOk;  // nullopt: no warning expected
        std::vector<std::string> calls;
        const char* reason;  // of the import error; nullptr: none
    } cases[] = {
        {"unknown exporter, OK",
         {16, 0},
         true,
         {"import ERIN class 4005 force 0", "import ERIN class 4005 force 1"},
         nullptr},
        {"unknown exporter, Cancel",
         {16},
         false,
         {"import ERIN class 4005 force 0"},
         "This user cannot be imported to this system."},
        {"still refused after OK",
         {16, 31},
         true,
         {"import ERIN class 4005 force 0", "import ERIN class 4005 force 1"},
         "This user cannot be imported to this system."},
        {"deleted here",
         {42},
         std::nullopt,
         {"import ERIN class 4005 force 0"},
         "This user has been deleted from this system and cannot be imported."},
    };
    // The codes are the library's answers, one per import call. After 16 the user is asked; OK
    // repeats the call with force 1, Cancel ends in the error dialog. With {16, 31} the forced
    // call fails too, so both dialogs appear. With {42} the error comes at once, without a
    // question and without a second call.
    for (const auto& c : cases) {
        osv::testing::ScriptedMessageBoxes boxes;
        open({.keyChainImport = true, .importPath = path.string()});
        // Set after open() because the library is asked to import only at Apply. Opening the sheet
        // with the command line just puts the user in the list.
        lib.importCodes = c.codes;
        bool warned = false, reported = false;
        // Kept as a function of its own because the moment of queueing differs: from inside the
        // warning's step when a warning comes first, otherwise directly before Apply.
        const auto onError = [&] {
            onNextModal([&](QWidget& d) {
                reported = true;
                EXPECT_EQ(d.objectName(), "3133") << c.name;
                EXPECT_EQ(findById<QLabel>(&d, 4177)->text(), "ERIN") << c.name;
                EXPECT_EQ(findById<QLabel>(&d, 4178)->text(), c.reason) << c.name;
                EXPECT_FALSE(saveScreenshot(&d, "control-center/3133-Import Error").empty());
                QTest::keyClick(&d, Qt::Key_Return);
            });
        };
        if (c.warningOk) {
            onNextModal([&](QWidget& d) {
                warned = true;
                EXPECT_EQ(d.objectName(), "3122") << c.name;
                EXPECT_EQ(findById<QLabel>(&d, 4138)->text().toStdString(),
                          "This user's import record cannot be validated because the user who exported it is "
                          "not known on this system. Would you like to import them without validation?");
                EXPECT_TRUE(expectTabChain(&d, {1, 2})) << c.name;
                EXPECT_FALSE(saveScreenshot(&d, "control-center/3122-Import Validation Warning").empty());
                // Queued while the warning is still in front, so the warning is the window to be
                // ignored and the step waits for the error dialog. After the click it would be too
                // late, as the dialogs may already have moved on.
                if (c.reason) onError();
                QTest::mouseClick(findById(&d, *c.warningOk ? 1 : 2), Qt::LeftButton);
            });
        } else if (c.reason) {
            onError();
        }
        // Returns only after the dialogs have been answered, so both flags are final in the next
        // lines.
        sheet->pressApply();
        EXPECT_EQ(warned, c.warningOk.has_value()) << c.name;
        EXPECT_EQ(reported, c.reason != nullptr) << c.name;
        EXPECT_EQ(lib.calls, c.calls) << c.name;
        // A failed import also takes its line out of the list; only a successful one leaves ERIN
        // on the Key Chain.
        EXPECT_EQ(list(kListKeyChain)->findItems("ERIN", Qt::MatchExactly).size(), c.reason ? 0 : 1)
            << c.name;
        lib.calls.clear();
        sheet.reset();
    }
}

TEST_F(UserPages, TheKeysDialogStandsInFrontOfEachAddIsPictured) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    DialogPrompts prompts(nullptr);
    // The users are created directly in the session, so no Add User or Create User dialog gets in
    // the way of the dialog under test.
    for (const char* name : {"DAN", "EVE"})
        ASSERT_NE(session->users.create(name, "", "Temp-1", "Temp-1", kSecondaryUserClass, true, prompts),
                  nullptr);
    // The page took no part in creating the users, so it is marked as modified by hand before
    // Apply.
    sheet->currentPageWidget()->setModified(true);
    sheet->pressApply();
    // Two users give two entries, and both must be true: the dialog has to be there for the second
    // add as well as for the first.
    EXPECT_EQ(lib.keysShown, (std::vector<bool>{true, true}));
    EXPECT_TRUE(lib.pictured);
    EXPECT_EQ(shownWindow("3128"), nullptr);
    EXPECT_TRUE(boxes.shown().empty());
}

// The starting number is the three secondary users of SetUp plus the 42 added here, S100 to S141.
// DAN makes 46 and is accepted silently; EVE makes 47, which brings the message and turns Add off.
TEST_F(UserPages, CreatingTheFortySeventhSecondaryUserWarnsAndTurnsAddOff) {
    // 45 secondary users at first.
    for (int i = 0; i < 42; ++i)
        lib.users.push_back(stored(("S" + std::to_string(100 + i)).c_str(), kSecondaryUserClass));
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    showType(kSecondaryUserClass);
    QPushButton* add = findById<QPushButton>(sheet.get(), kButtonAddUser);
    for (const char* name : {"DAN", "EVE"}) {
        // Before EVE this also proves that 46 users do not yet turn the button off.
        ASSERT_TRUE(add->isEnabled()) << name;
        // Two dialogs lie on top of each other here. The step for Create User is queued inside the
        // step for Add User, before the click on 4006, so it ignores Add User and waits for the
        // window above it.
        onNextModal([&, name](QWidget& addUser) {
            onNextModal([name](QWidget& create) {
                QTest::keyClicks(findById(&create, 4009), name);
                QTest::keyClicks(findById(&create, 4011), "Temp-1");
                QTest::keyClicks(findById(&create, 4012), "Temp-1");
                // Return in the last edit confirms the dialog, which closes it and lets the outer
                // click return.
                QTest::keyClick(findById(&create, 4012), Qt::Key_Return);
            });
            QTest::mouseClick(findById(&addUser, 4006), Qt::LeftButton);
        });
        QTest::mouseClick(add, Qt::LeftButton);
    }
    // 46 lines after DAN, 47 after EVE.
    EXPECT_EQ(list(kListUsers)->count(), 47);
    // Exactly one message is expected for both rounds, so a warning that came already after DAN
    // would fail here too.
    EXPECT_EQ(texts(boxes),
              std::vector<std::string>{"You have reached the maximum number of System users. You cannot "
                                       "add more users until you delete some users."});
    EXPECT_FALSE(add->isEnabled());
}

TEST_F(UserPages, CreateUserRefusesAccentedCharactersWhereTheyAreRestricted) {
    for (std::uint16_t restricted : {0, 1}) {
        // Changed before open(), so the session of this round starts with the setting.
        lib.config.flagWords[3] = restricted;
        osv::testing::ScriptedMessageBoxes boxes;
        open();
        std::vector<QString> typed;
        onNextModal([&](QWidget& d) {
            for (std::uint32_t id : {4009u, 4011u, 4012u}) {
                QWidget* edit = findById(&d, id);
                edit->setFocus();
                QTest::keyClicks(edit, "ab");
                // The accented letter is sent as a key event that carries its text, since it has
                // no plain key code here. It arrives after "ab", so a refusal must drop that one
                // character and keep what was typed before.
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUtf8("\xc3\xa9"),
                                    Qt::NoModifier);
                // Lets work posted by the key event finish before the text of the edit is read.
                QApplication::processEvents();
                typed.push_back(findById<QLineEdit>(&d, id)->text());
            }
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        runCreateUser(sheet.get(), *session, kSecondaryUserClass);
        const QString expected = restricted ? "ab" : QString::fromUtf8("ab\xc3\xa9");
        EXPECT_EQ(typed, std::vector<QString>(3, expected)) << restricted;
        // One message per refused character: three edits with one accented letter each give three
        // when restricted, and none otherwise.
        EXPECT_EQ(texts(boxes).size(), restricted ? 3u : 0u) << restricted;
        for (const auto& t : texts(boxes))
            EXPECT_EQ(t, "Only alphanumeric, non-accented characters are allowed.");
        sheet.reset();
    }
}

TEST_F(UserPages, ExportAsksForThePrivateKeyInItsOwnDialogWithNoChosenFirst) {
    lib.exportRecord = makeExportedRecord({.name = "ALICE"});
    struct Case {
        const char* name;
        std::uint32_t page;
        const char* user;
        std::function<void(QWidget&)> answer;  // empty: no question expected
        std::vector<std::string> calls;
    } cases[] = {
        {"yes",
         kPageUserManagement,
         "ALICE",
         [](QWidget& d) { QTest::mouseClick(findById(&d, 4137), Qt::LeftButton); },
         {"export ALICE full 1"}},
        {"no",
         kPageUserManagement,
         "ALICE",
         [](QWidget& d) { QTest::mouseClick(findById(&d, 4136), Qt::LeftButton); },
         {"export ALICE full 0"}},
        {"enter",
         kPageUserManagement,
         "ALICE",
         [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Return); },
         {"export ALICE full 0"}},
        {"cancel", kPageUserManagement, "ALICE", [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Escape); }, {}},
        {"key-chain user", kPageKeyChain, "KEY", {}, {"export KEY full 0"}},
    };
    for (const auto& c : cases) {
        osv::testing::ScriptedMessageBoxes boxes;
        // Each case writes to a file of its own name, so a file left by an earlier case cannot
        // satisfy the check for existence.
        const auto file = root.dir() / (std::string(c.name) + ".DEU");
        osv::ui::testing::ScriptedFileDialogs files({file.string()});
        open();
        ASSERT_TRUE(goTo(c.page)) << c.name;
        select(c.page == kPageKeyChain ? kListKeyChain : kListUsers, c.user);
        bool asked = false;
        // Queued only where the question is expected. A key-chain user is exported without being
        // asked, and always without the private key.
        if (c.answer)
            onNextModal([&](QWidget& d) {
                asked = true;
                EXPECT_EQ(d.objectName(), "3121") << c.name;
                // No must be the default button and have the focus, so that a hasty Return exports
                // without the private key. The "enter" case confirms this with "full 0".
                EXPECT_TRUE(findById<QPushButton>(&d, 4136)->isDefault()) << c.name;
                EXPECT_EQ(QApplication::focusWidget(), findById(&d, 4136)) << c.name;
                c.answer(d);
            });
        press(sheet.get(), c.page == kPageKeyChain ? kButtonExportKeyChain : kButtonExportUser);
        EXPECT_EQ(asked, static_cast<bool>(c.answer)) << c.name;
        EXPECT_EQ(lib.calls, c.calls) << c.name;
        // A file exists exactly when the library was asked to export. After Cancel there is no
        // call and no file, although the save dialog was shown.
        EXPECT_EQ(std::filesystem::exists(file), !c.calls.empty()) << c.name;
        // ASSERT, because the first request is read below. The save dialog appears once in each
        // case, the cancelled one included.
        ASSERT_EQ(files.shown().size(), 1u) << c.name;
        const auto& request = files.shown()[0];
        EXPECT_EQ(request.kind, ui::FileDialogRequest::Kind::Save);
        EXPECT_EQ(request.title, "Export User");
        EXPECT_EQ(request.filter, "Exported User|*.DEU||");
        EXPECT_EQ(request.defaultExtension, "DEU");
        EXPECT_EQ(request.proposedName, std::string(c.user) + ".DEU");
        EXPECT_TRUE(request.confirmOverwrite);
        EXPECT_TRUE(boxes.shown().empty()) << c.name;
        lib.calls.clear();
        sheet.reset();
    }
}

TEST_F(UserPages, PropertiesAreASheetOfTheUsersKindOfPages) {
    // The three states of the New Password button: not on the page at all, there but disabled, and
    // usable.
    enum class NewPassword { Hidden, Off, On };
    struct Case {
        const char* name;
        std::uint16_t current;
        std::uint32_t page;
        const char* user;
        std::vector<std::uint32_t> pages;
        NewPassword newPassword;
        bool nameEditable;
    } cases[] = {
        {"guest", kSuperUserClass, kPageUserManagement, "GUEST", {3116}, NewPassword::On, false},
        {"primary seen by super",
         kSuperUserClass,
         kPageUserManagement,
         "ALICE",
         {3113, 3114, 3115},
         NewPassword::On,
         true},
        {"secondary", kSuperUserClass, kPageUserManagement, "CAROL", {3113, 3114}, NewPassword::On, true},
        // The library refuses a new password for an imported user, whoever asks.
        {"imported, super asks",
         kSuperUserClass,
         kPageUserManagement,
         "IMPORTED",
         {3113, 3114},
         NewPassword::Off,
         true},
        {"own type",
         kPrimaryUserClass,
         kPageUserManagement,
         "ALICE",
         {3113, 3114},
         NewPassword::Hidden,
         false},
        {"key chain", kSuperUserClass, kPageKeyChain, "KEY", {3114}, NewPassword::Hidden, false},
    };
    for (const auto& c : cases) {
        lib.user.userClass = c.current;
        open();
        ASSERT_TRUE(goTo(c.page)) << c.name;
        if (c.page == kPageUserManagement) {
            // The list shows one user type at a time, so the user's own class is looked up to
            // bring the line into view. Each case must name a user from lib.users, as the result
            // is used without a test for the end.
            const auto userClass = std::find_if(lib.users.begin(), lib.users.end(), [&](const tdKVXUSER& u) {
                                       return std::strcmp(u.name, c.user) == 0;
                                   })->userClass;
            showType(userClass);
        }
        select(c.page == kPageKeyChain ? kListKeyChain : kListUsers, c.user);
        bool seen = false;
        onNextModal([&](QWidget& w) {
            seen = true;
            auto* props = qobject_cast<ui::PropertySheet*>(&w);
            ASSERT_NE(props, nullptr) << c.name;
            EXPECT_EQ(props->windowTitle(), QString("User Properties - ") + c.user) << c.name;
            // The number and order of pages follow from both users: ALICE has three pages for a
            // super user, but only two when a primary user asks, and the guest has a single page
            // of its own.
            EXPECT_EQ(pagesOf(*props), c.pages) << c.name;
            EXPECT_EQ(props->button(ui::kSheetApply), nullptr) << c.name;
            // The sheet of a key-chain user holds only the public key page, so there is neither a
            // password button nor a name edit to examine.
            if (c.pages.front() != kPageUserPublicKey) {
                // A button that is absent is a valid result here, so the null pointer is kept and
                // read as Hidden below.
                auto* button = qobject_cast<QPushButton*>(osv::ui::findControl(props, kButtonNewPassword));
                const NewPassword shown = !button               ? NewPassword::Hidden
                                          : button->isEnabled() ? NewPassword::On
                                                                : NewPassword::Off;
                EXPECT_EQ(shown, c.newPassword) << c.name;
                EXPECT_EQ(!findById<QLineEdit>(props, kEditUserName)->isReadOnly(), c.nameEditable) << c.name;
            }
            props->pressCancel();
        });
        press(sheet.get(), c.page == kPageKeyChain ? kButtonKeyChainProperties : kButtonUserProperties);
        EXPECT_TRUE(seen) << c.name;
        sheet.reset();
    }
}

TEST_F(UserPages, LeavingGeneralChecksTheNameAndTheGuestsLogons) {
    struct Case {
        const char* name;
        const char* user;
        std::uint32_t edit;
        const char* typed;
        std::vector<std::string> messages;
        std::vector<std::string> calls;  // after Apply
    } cases[] = {
        {"blank name",
         "CAROL",
         kEditUserName,
         "   ",
         {"The User ID must contain at least one non-blank character."},
         {}},
        {"another's name in other case",
         "CAROL",
         kEditUserName,
         "bob",
         {"This user name conflicts with an existing user."},
         {}},
        {"trailing blanks go", "CAROL", kEditUserName, "CAROLINE  ", {}, {"set CAROLINE"}},
        {"1000 logons",
         "GUEST",
         kEditGuestLogons,
         "1000",
         {"The Logons Remaining is out of range. Set a value between 0 and 999."},
         {}},
        {"0 logons", "GUEST", kEditGuestLogons, "0", {}, {"set GUEST"}},
        {"999 logons", "GUEST", kEditGuestLogons, "999", {}, {"set GUEST"}},
    };
    // Each case types into one edit and presses OK. A refused value must give one message, keep
    // the sheet open and send nothing at Apply; an accepted one closes the sheet and leads to one
    // "set" call. The name check ignores case, so "bob" collides with BOB, and both ends of the
    // logon range, 0 and 999, are accepted.
    for (const auto& c : cases) {
        osv::testing::ScriptedMessageBoxes boxes;
        open();
        ASSERT_TRUE(goTo(kPageUserManagement));
        const bool guest = std::strcmp(c.user, "GUEST") == 0;
        showType(guest ? kGuestUserClass : kSecondaryUserClass);
        select(kListUsers, c.user);
        bool keptOpen = false;
        onNextModal([&](QWidget& w) {
            auto* props = qobject_cast<ui::PropertySheet*>(&w);
            ASSERT_NE(props, nullptr);
            auto* edit = findById<QLineEdit>(props, c.edit);
            edit->setFocus();
            edit->selectAll();
            // The old content is deleted first, so the edit holds only what the case types.
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, c.typed);
            props->pressOk();
            // Read directly after OK, while the sheet still exists. If it stayed open it must be
            // cancelled below, or the modal call would not return.
            keptOpen = props->isVisible();
            if (keptOpen) {
                // After a refusal the focus must be back in the edit with the wrong value.
                EXPECT_EQ(QApplication::focusWidget(), edit) << c.name;
                props->pressCancel();
            }
        });
        press(sheet.get(), kButtonUserProperties);
        EXPECT_EQ(texts(boxes), c.messages) << c.name;
        EXPECT_EQ(keptOpen, !c.messages.empty()) << c.name;
        // Cleared after the dialog, so that the comparison covers only the calls made by Apply.
        lib.calls.clear();
        sheet->pressApply();
        EXPECT_EQ(lib.calls, c.calls) << c.name;
        // Zero is checked in the session as well: it must replace the 5 from SetUp and not be
        // taken for an empty entry.
        if (std::strcmp(c.name, "0 logons") == 0) {
            const auto& node = *std::find_if(session->users.nodes().begin(), session->users.nodes().end(),
                                             [](const UserNode& n) { return n.name() == "GUEST"; });
            EXPECT_EQ(int{node.user.guestLogonsLeft}, 0);  // a packed field, read by value
        }
        sheet.reset();
    }
}

TEST_F(UserPages, RightsAreStoredFromTheirPage) {
    // ALICE starts with only the lowest bit set. Box 4025 stands for that bit and 4030, five boxes
    // on, for bit 5, so toggling both turns 0x01 into 0x20.
    lib.users[1].rights = 0x01;
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    // No type is chosen first, because the page comes up showing the primary users.
    select(kListUsers, "ALICE");
    onNextModal([&](QWidget& w) {
        auto* props = qobject_cast<ui::PropertySheet*>(&w);
        ASSERT_NE(props, nullptr);
        ASSERT_TRUE(props->setCurrentPage(2));
        for (std::uint32_t id : {4025u, 4030u}) {  // off, on
            QWidget* box = findById(props, id);
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        }
        props->pressOk();
    });
    press(sheet.get(), kButtonUserProperties);
    const auto& node = *std::find_if(session->users.nodes().begin(), session->users.nodes().end(),
                                     [](const UserNode& n) { return n.name() == "ALICE"; });
    EXPECT_EQ(std::uint32_t{node.user.rights}, 0x20u);  // a packed field, read by value
    // Apply has not been pressed, so the change is looked for in the session's node, which is only
    // marked for a later store.
    EXPECT_EQ(node.state, UserState::Modified);
}

TEST_F(UserPages, AFocusedButtonThatGoesOffHandsTheFocusToItsPartner) {
    // The scripted Yes answers the question before the removal. The check of pending() at the end
    // shows that it was really asked.
    osv::testing::ScriptedMessageBoxes boxes{win::kIdYes};
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    // The one primary user: Remove on, Add off. Removing it turns them round.
    QPushButton* remove = findById<QPushButton>(sheet.get(), kButtonRemoveUser);
    QPushButton* add = findById<QPushButton>(sheet.get(), kButtonAddUser);
    ASSERT_TRUE(remove->isEnabled());
    ASSERT_FALSE(add->isEnabled());
    remove->setFocus();
    // The key goes to the button that has the focus, and that button is disabled by its own
    // action. The focus must then land on Add and not on whatever comes next in the tab order.
    QTest::keyClick(remove, Qt::Key_Space);
    EXPECT_TRUE(list(kListUsers)->count() == 0);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), add);
    // The default button follows the focus among the push buttons, so Return now means Add until
    // the focus leaves for the list.
    EXPECT_TRUE(add->isDefault());
    // The list takes the focus: OK is the default button again.
    list(kListUsers)->setFocus();
    EXPECT_FALSE(add->isDefault());
    EXPECT_TRUE(sheet->button(ui::kSheetOk)->isDefault());
    EXPECT_TRUE(boxes.pending() == 0);
}

TEST_F(UserPages, LinesAreDrawnWithTheIconOfTheirKindAndTheName) {
    open();
    ASSERT_TRUE(goTo(kPageKeyChain));
    QListWidget* keyChain = list(kListKeyChain);
    // One line is selected so that the drawing is compared on the highlight colour as well as on
    // the plain background.
    select(kListKeyChain, "KEY");
    // Brought to the same format as the expected image below, so that comparing two images
    // compares their pixels.
    const QImage picture = keyChain->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < keyChain->count(); ++row) {
        QListWidgetItem* item = keyChain->item(row);
        const bool keyLine = item->text() == "KEY";
        EXPECT_EQ(item->data(kLineIconRole).toUInt(), keyLine ? kIconKeyChainUser : kIconSystemUser);
        const QRect rect = keyChain->visualItemRect(item);
        const bool selected = item->isSelected();
        const QColor background = keyChain->palette().color(selected ? QPalette::Highlight : QPalette::Base);
        // The icon as it should stand on the line's background.
        QImage expected(kIconSize, kIconSize, QImage::Format_RGB32);
        expected.fill(background);
        {
            QPainter p(&expected);
            userIcon(keyLine ? kIconKeyChainUser : kIconSystemUser)
                .paint(&p, QRect(0, 0, kIconSize, kIconSize));
        }
        const int top = rect.top() + (rect.height() - static_cast<int>(kIconSize)) / 2;
        EXPECT_EQ(picture.copy(rect.left() + 2, top, kIconSize, kIconSize), expected) << row;
        // Nothing between the icon and the name; the name starts 20 pixels on.
        bool gapClear = true, nameDrawn = false;
        // The first and last pixel rows of the line are left out. Columns 19 and 20 must be all
        // background, while among columns 22 to 39 a single differing pixel is enough to prove
        // that a name was drawn.
        for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
            for (int x = rect.left() + 19; x < rect.left() + 21; ++x)
                gapClear = gapClear && picture.pixelColor(x, y) == background;
            for (int x = rect.left() + 22; x < rect.left() + 40; ++x)
                nameDrawn = nameDrawn || picture.pixelColor(x, y) != background;
        }
        EXPECT_TRUE(gapClear) << row;
        EXPECT_TRUE(nameDrawn) << row;
    }
    // If both icons looked alike, the comparison above could not tell whether a line got the right
    // one.
    EXPECT_NE(userIcon(kIconKeyChainUser).pixmap(16).toImage(),
              userIcon(kIconSystemUser).pixmap(16).toImage());
}

// A download source with two users and no records.
class TwoUsers : public UserDatabase {
  public:
    // Answers with the same two ids whatever is asked, which is enough to fill the download
    // dialog's list.
    std::optional<std::vector<std::string>> userIds(const std::string&, bool) override {
        return std::vector<std::string>{"ANN", "BEN"};
    }
    // Reading fails for each user and leaves the buffer untouched. The tests only open and cancel
    // the dialog, so no record is needed.
    bool readUser(const std::string&, const std::string&, bool, win::SecureBytes&) override { return false; }
};

TEST_F(UserPages, DownloadHelpOpensTheTopicOfItsKind) {
    open();
    TwoUsers database;
    // One dialog, 3112, serves both kinds; only the help topic differs, 3111 for the key chain and
    // 3112 otherwise.
    for (const auto& [keyChain, topic] : {std::pair{false, 3112u}, std::pair{true, 3111u}}) {
        osv::ui::testing::RecordedHelp help;
        onNextModal([&](QWidget& d) {
            EXPECT_EQ(d.objectName(), "3112");
            // Help is asked for twice, by the button and by F1 from the name list, so the topic
            // must be recorded twice. Neither may close the dialog, since Escape still has to
            // reach it.
            QTest::mouseClick(findById(&d, kButtonHelp), Qt::LeftButton);
            QWidget* names = findById(&d, 4013);
            names->setFocus();
            QTest::keyClick(names, Qt::Key_F1);
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        runDownloadList(sheet.get(), *session, database, "THVDUSER.DB", {"ANN", "BEN"},
                        {.keyChain = keyChain, .userClass = kSecondaryUserClass});
        EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{topic, topic})) << keyChain;
    }
}

TEST_F(UserPages, EveryPageAndDialogHasItsTabChainAndMnemonicsAndIsPictured) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    // The pages, every button on: secondary users on User Management, a
    // key-chain user chosen on Key Chain.
    const struct {
        std::uint32_t page;
        std::vector<std::uint32_t> chain;
        const char* picture;
    } pages[] = {
        {kPageUserManagement,
         {kListUserType, kListUsers, kButtonAddUser, kButtonUserProperties, kButtonRemoveUser,
          kButtonExportUser},
         "3105-User Management"},
        {kPageKeyChain,
         {kListKeyChain, kButtonAddKeyChain, kButtonRemoveKeyChain, kButtonKeyChainProperties,
          kButtonExportKeyChain},
         "3104-Key Chain"},
    };
    for (const auto& p : pages) {
        ASSERT_TRUE(goTo(p.page));
        if (p.page == kPageUserManagement) showType(kSecondaryUserClass);
        if (p.page == kPageKeyChain) select(kListKeyChain, "KEY");
        std::vector<std::uint32_t> chain = p.chain;
        // The sheet's own buttons and its tab bar follow the controls of the page, whichever page
        // is shown.
        chain.insert(chain.end(), {ui::kSheetOk, ui::kSheetCancel, ui::kSheetHelp, ui::kSheetTabs});
        EXPECT_TRUE(expectTabChain(sheet.get(), chain)) << p.page;
        // The check returns its complaints as texts; comparing with an empty list makes a failure
        // print them.
        EXPECT_EQ(osv::ui::testing::checkMnemonics(sheet.get()), std::vector<std::string>{}) << p.page;
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(sheet.get())) << p.page;
        EXPECT_FALSE(saveScreenshot(sheet.get(), std::string("control-center/") + p.picture).empty());
    }

    // The dialogs, each opened as its page opens it, checked, pictured and
    // cancelled.
    TwoUsers database;
    // The users were loaded when the pages were shown above, so both nodes can be found. The
    // pointers stay usable because the dialogs below are cancelled and leave the list of users
    // alone.
    UserNode* alice = &*std::find_if(session->users.nodes().begin(), session->users.nodes().end(),
                                     [](const UserNode& n) { return n.name() == "ALICE"; });
    UserNode* guest = &*std::find_if(session->users.nodes().begin(), session->users.nodes().end(),
                                     [](const UserNode& n) { return n.name() == "GUEST"; });
    // An empty function means that this way of adding is not offered: without download the chain
    // lacks 4007, without create it lacks 4006. The functions given are not run here, as each
    // dialog is left with Escape.
    const AddWays all{.download = [] { return nullptr; },
                      .create = [] { return nullptr; },
                      .import = [] { return nullptr; }};
    const AddWays keyChainWays{
        .download = [] { return nullptr; }, .create = {}, .import = [] { return nullptr; }};
    const AddWays noDownload{
        .download = {}, .create = [] { return nullptr; }, .import = [] { return nullptr; }};
    // `run` opens the dialog and returns when it has been closed; `chains` holds the expected tab
    // order, where a disabled control is missing.
    const struct {
        const char* picture;
        std::function<void()> run;
        // Per page of a properties sheet (one entry for a dialog).
        std::vector<std::vector<std::uint32_t>> chains;
    } dialogs[] = {
        {"3118-Add User", [&] { runAddUser(sheet.get(), kDialogAddUser, all); }, {{4007, 4006, 4008, 2}}},
        {"3119-Add User",
         [&] { runAddUser(sheet.get(), kDialogAddUserNoDownload, noDownload); },
         {{4006, 4008, 2}}},
        {"3120-Add User",
         [&] { runAddUser(sheet.get(), kDialogAddKeyChainUser, keyChainWays); },
         {{4007, 4008, 2}}},
        {"3110-Create User",
         [&] { runCreateUser(sheet.get(), *session, kSecondaryUserClass); },
         {{4009, 4010, 4011, 4012, 2}}},  // OK is off while the edits are empty
        {"3112-Download User from Network",
         [&] {
             runDownloadList(sheet.get(), *session, database, "THVDUSER.DB", {"ANN", "BEN"},
                             {.keyChain = false, .userClass = kSecondaryUserClass});
         },
         {{4013, 1, 2, 9}}},
        {"3117-New User Password", [&] { runNewUserPassword(sheet.get(), true); }, {{4033, 4034, 2}}},
        {"3121-Export with Private Key", [&] { runExportWithPrivateKey(sheet.get()); }, {{4137, 4136, 2}}},
        {"3113-User Properties",
         [&] { runUserProperties(sheet.get(), *session, *alice); },
         {{4018, 4019, 4021, 1, 2, 9, 12320},
          {4017, 1, 2, 9, 12320},
          {4025, 4026, 4027, 4028, 4029, 4030, 4031, 4032, 1, 2, 9, 12320}}},
        {"3116-Guest Properties",
         [&] { runUserProperties(sheet.get(), *session, *guest); },
         {{4018, 4020, 4023, 4021, 1, 2, 9, 12320}}},
    };
    // Indexed by page number and used only for the names of the pictures. The guest's sheet has
    // one page and so uses just the first.
    const char* pageNames[] = {"General", "Public Key", "Rights"};
    for (const auto& d : dialogs) {
        bool seen = false;
        onNextModal([&](QWidget& w) {
            seen = true;
            auto* props = qobject_cast<ui::PropertySheet*>(&w);
            // A plain dialog has one chain and goes round once. A properties sheet is turned to
            // page i first, because the tab chain, the mnemonics and the layout belong to the page
            // that is showing.
            for (std::size_t i = 0; i < d.chains.size(); ++i) {
                std::string picture = std::string("control-center/") + d.picture;
                if (props) {
                    EXPECT_TRUE(props->setCurrentPage(static_cast<int>(i))) << d.picture;
                    picture += std::string(" - ") + pageNames[i];
                }
                EXPECT_TRUE(expectTabChain(&w, d.chains[i])) << d.picture << " " << i;
                EXPECT_EQ(osv::ui::testing::checkMnemonics(&w), std::vector<std::string>{}) << d.picture;
                EXPECT_TRUE(osv::ui::testing::layoutIsClean(&w)) << d.picture;
                EXPECT_FALSE(saveScreenshot(&w, picture).empty()) << d.picture;
            }
            if (props)
                props->pressCancel();
            else
                QTest::keyClick(&w, Qt::Key_Escape);
        });
        d.run();
        // Without this a dialog that did not open would pass unnoticed, since the checks are made
        // inside the step.
        EXPECT_TRUE(seen) << d.picture;
    }
    // Opening and cancelling the dialogs must not bring up a question or a message.
    EXPECT_TRUE(boxes.shown().empty());
}

}  // namespace
}  // namespace osv::mirka::testing

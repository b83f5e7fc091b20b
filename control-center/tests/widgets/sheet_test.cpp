// The control center's sheet on the offscreen platform, driven with keys and
// clicks, over a fake security library.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "control-center/config_pages_logic.h"
#include "control-center/page_table.h"
#include "control-center/tests/core/exported_record.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/control_center_sheet.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/password_edit.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

using osv::ui::testing::findById;

// Drives a real property sheet with simulated keys, clicks and page changes, then compares what
// the widgets and message boxes show with what the fake library was asked to do. Tests put the
// user, rights and configuration into `lib` first, since the session is started over it and the
// sheet is built from that session. Edits gather in the session and reach the library through OK
// or Apply, so tests read the library's counters and call log after those steps. The sheet has to
// be destroyed before its session, and a test that opens several sheets drops each one before the
// next.
class MirkaSheet : public osv::testing::QtTest {
  public:
    // The sheet of the fake library's user, shown and active, on the page
    // `startPage` (Change Password unless told).
    ControlCenterSheet& open(std::uint32_t startPage = kPageChangePassword) {
        // The assignment destroys an earlier session, so an earlier sheet must already have been
        // reset or it would outlive the session it was built from.
        session = std::make_unique<ControlCenterSession>(lib);
        // start() gives 0 on success. EXPECT is used because the ASSERT macros need a function
        // that returns void.
        EXPECT_EQ(session->start(), 0u);
        sheet = std::make_unique<ControlCenterSheet>(*session);
        EXPECT_TRUE(osv::ui::testing::showAndActivate(sheet.get()));
        // Zero skips the page change and leaves the sheet on the page it opens with.
        if (startPage != 0) {
            EXPECT_TRUE(goTo(startPage));
        }
        return *sheet;
    }
    void TearDown() override {
        // The sheet goes first, since it was built on the session, and both go before the base
        // class takes down its own part.
        sheet.reset();
        session.reset();
        osv::testing::QtTest::TearDown();
    }
    std::vector<std::uint32_t> pageIds() {
        // Ids are gathered in page order, so comparing the result checks the order of the pages as
        // well as their presence.
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < sheet->pageCount(); ++i) ids.push_back(sheet->page(i)->dialogId());
        return ids;
    }
    bool goTo(std::uint32_t id) {
        // False means either that no page has this id or that setCurrentPage() itself returned
        // false, for instance when the current page may not be left.
        for (int i = 0; i < sheet->pageCount(); ++i)
            if (sheet->page(i)->dialogId() == id) return sheet->setCurrentPage(i);
        return false;
    }
    void type(std::uint32_t id, const char* text) {
        QWidget* w = findById(sheet.get(), id);
        // The keys are sent straight to the widget, but the focus is moved too, so that rules run
        // on leaving an edit act as they would for a user. The id must belong to a control of the
        // sheet, as the result is used at once.
        w->setFocus();
        QTest::keyClicks(w, QString::fromUtf8(text));
    }
    QString textOf(std::uint32_t id) { return findById<QLineEdit>(sheet.get(), id)->text(); }
    // Keeps the texts in the order shown; an expected list therefore also fixes how many boxes
    // appeared. Captions and buttons are not compared.
    std::vector<std::string> messages(const osv::testing::ScriptedMessageBoxes& boxes) {
        std::vector<std::string> texts;
        for (const auto& b : boxes.shown()) texts.push_back(b.text);
        return texts;
    }

    // Gives the directory in which a test can write a file to import.
    osv::testing::TempRoot root;
    // Declared before the session and the sheet: members are destroyed last to first, so the
    // library outlives both users of it.
    FakeLibrary lib;
    std::unique_ptr<ControlCenterSession> session;
    std::unique_ptr<ControlCenterSheet> sheet;
};

// Pages depend on class and rights together. A secondary user with rights 0xff still has five
// pages, a primary user with no rights gains Audit Management as a sixth, and a super user with
// 0xff has ten.
TEST_F(MirkaSheet, PagesFollowTheUsersClassAndRights) {
    // Ids and titles run in parallel: the third id, 3101, belongs to the third title, File
    // Protection.
    struct Case {
        const char* name;
        std::uint16_t userClass;
        std::uint32_t rights;
        std::vector<std::uint32_t> pages;
        std::vector<QString> titles;
    } cases[] = {
        {"secondary",
         kSecondaryUserClass,
         0xff,
         {3100, 3103, 3101, 3104, 100},
         {"ScreenLock", "Change Password", "File Protection", "Key Chain", "About"}},
        {"primary without rights",
         kPrimaryUserClass,
         0,
         {3100, 3103, 3101, 3104, 3108, 100},
         {"ScreenLock", "Change Password", "File Protection", "Key Chain", "Audit Management", "About"}},
        {"super with every right",
         kSuperUserClass,
         0xff,
         {3100, 3103, 3101, 3104, 3105, 3106, 3109, 3107, 3108, 100},
         {"ScreenLock", "Change Password", "File Protection", "Key Chain", "User Management",
          "Password Rules", "Key Size", "Logon Message", "Audit Management", "About"}},
    };
    for (const auto& c : cases) {
        // Class and rights are set before open(), because the session started there decides which
        // pages the sheet builds.
        lib.user.userClass = c.userClass;
        lib.user.rights = c.rights;
        open();
        EXPECT_EQ(pageIds(), c.pages) << c.name;
        std::vector<QString> titles;
        for (int i = 0; i < sheet->tabBar()->count(); ++i) titles.push_back(sheet->tabBar()->tabText(i));
        EXPECT_EQ(titles, c.titles) << c.name;
        EXPECT_EQ(sheet->windowTitle(), "Tavisk Ostrival Control Center");
        // No case sets a name, so this is the one the fake library's user starts with.
        EXPECT_EQ(findById<QLabel>(sheet.get(), 4149)->text(), "ALICE");
        // Dropped here because the next round's open() replaces the session under it.
        sheet.reset();
    }
}

TEST_F(MirkaSheet, TypedPasswordChangeIsSentOnOk) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    type(kEditOldPassword, "old-secret");
    type(kEditNewPassword, "brand-new");
    type(kEditConfirmPassword, "brand-new");
    // Typing alone must mark the page as changed.
    EXPECT_TRUE(sheet->applyEnabled());
    sheet->pressOk();
    // A count of exactly one also catches a change that is sent twice.
    EXPECT_EQ(lib.passwordSets, 1);
    EXPECT_EQ(lib.sentNew, "brand-new");
    EXPECT_EQ(lib.sentOld, "old-secret");
    EXPECT_TRUE(boxes.shown().empty());
    // The fixture owns the sheet, so it still exists after closing and can be asked whether it is
    // visible.
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(MirkaSheet, ARefusedPasswordKeepsThePageAndEmptiesNewAndConfirm) {
    osv::testing::ScriptedMessageBoxes boxes;
    // The fake answers the password change with this code, so the refusal comes from the library
    // after the page's own checks have passed.
    lib.passwordCode = kCodePasswordReused;
    open();
    type(kEditOldPassword, "old-secret");
    type(kEditNewPassword, "used-before");
    type(kEditConfirmPassword, "used-before");
    sheet->pressOk();
    EXPECT_EQ(messages(boxes),
              std::vector<std::string>{"This password has been used previously. It cannot be reused."});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->currentPageWidget()->dialogId(), kPageChangePassword);
    // The old password was not at fault and stays, so the user has to retype just the new one,
    // where the focus is put.
    EXPECT_EQ(textOf(kEditOldPassword), "old-secret");
    EXPECT_TRUE(textOf(kEditNewPassword).isEmpty());
    EXPECT_TRUE(textOf(kEditConfirmPassword).isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), findById(sheet.get(), kEditNewPassword));
}

TEST_F(MirkaSheet, CtrlTabIsRefusedByAFailingCheck) {
    // `fill` brings the page into a state its check refuses; `message` and `focus` are what the
    // refusal must show and where it must leave the user.
    struct Case {
        const char* name;
        std::uint32_t page;
        std::function<void(MirkaSheet&)> fill;
        std::string message;
        std::uint32_t focus;
    } cases[] = {
        {"password without its new one", kPageChangePassword,
         [](MirkaSheet& t) { t.type(kEditOldPassword, "old-secret"); }, "You need to enter a New Password.",
         kEditNewPassword},
        {"maximum life below minimum", kPagePasswordRules,
         [](MirkaSheet& t) {
             // The focus away from the lives: leaving one runs its rule,
             // which pulls the other along.
             findById(t.sheet.get(), kCheckCaseSensitive)->setFocus();
             // With 10 as the maximum and 30 as the minimum the check has to fail. Setting the
             // texts without focus keeps the two values apart until Ctrl+Tab is pressed.
             findById<ui::LimitedEdit>(t.sheet.get(), kEditMaxLife)->setText("10");
             findById<ui::LimitedEdit>(t.sheet.get(), kEditMinLife)->setText("30");
         },
         "The Maximum Password Life must be greater than the Minimum Password Life.", kEditMaxLife},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so the messages of one case do not count towards the next.
        osv::testing::ScriptedMessageBoxes boxes;
        lib.user.userClass = kSuperUserClass;
        open();
        ASSERT_TRUE(goTo(c.page)) << c.name;
        c.fill(*this);
        // The key goes to whichever control has the focus, as a real key press would, and the
        // sheet has to turn it into a page change.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(sheet->currentPageWidget()->dialogId(), c.page) << c.name;
        EXPECT_EQ(messages(boxes), std::vector<std::string>{c.message}) << c.name;
        // In both cases the focus started elsewhere, on the old password or on a check box, so
        // finding it here proves that the refusal moved it.
        EXPECT_EQ(QApplication::focusWidget(), findById(sheet.get(), c.focus)) << c.name;
        sheet.reset();
    }
}

TEST_F(MirkaSheet, ALifeTypedBeyondTheOtherPullsItAlongAsThePageIsLeft) {
    // The edit that holds the focus loses it as the page is left, by a click
    // on another tab or on OK: its rule comes before the page's checks.
    struct Case {
        const char* name;
        std::uint32_t edit;
        const char* typed;
        // The expected lives after leaving. Typing 5 as the maximum pulls the minimum down to 5;
        // typing 120 as the minimum pulls the maximum up to 120.
        int maxLife, minLife;
        std::function<void(MirkaSheet&)> leave;
    } cases[] = {
        {"maximum below the minimum, another tab", kEditMaxLife, "5", 5, 5,
         [](MirkaSheet& t) {
             // tabRect() is in the tab bar's own coordinates, which is what mouseClick() expects
             // for that widget. Tab 0 is a page other than Password Rules.
             QTabBar* tabs = t.sheet->tabBar();
             QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
         }},
        {"minimum above the maximum, OK", kEditMinLife, "120", 120, 120,
         [](MirkaSheet& t) { t.sheet->pressOk(); }},
    };
    for (const auto& c : cases) {
        osv::testing::ScriptedMessageBoxes boxes;
        lib.user.userClass = kSuperUserClass;
        open(kPagePasswordRules);
        auto* edit = findById<ui::LimitedEdit>(sheet.get(), c.edit);
        edit->setFocus();
        // Selecting the old number makes the typed digits replace it instead of being added to it.
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        c.leave(*this);
        // No box may appear: the rule has made the two lives equal before the page's check runs,
        // and equal lives pass it.
        EXPECT_EQ(messages(boxes), std::vector<std::string>{}) << c.name;
        // Either way of leaving will do: OK hides the sheet, while the tab click leaves it visible
        // on another page.
        EXPECT_TRUE(!sheet->isVisible() || sheet->currentPageWidget()->dialogId() != kPagePasswordRules)
            << c.name << ": the page was kept";
        EXPECT_EQ(textOf(kEditMaxLife), QString::number(c.maxLife)) << c.name;
        EXPECT_EQ(textOf(kEditMinLife), QString::number(c.minLife)) << c.name;
        // The session's copy is compared as well as the edits, so a value changed on screen but
        // not stored is caught. The braces pass a copy and compile only if the field fits an int
        // without narrowing.
        EXPECT_EQ(int{session->edited().maxPasswordLife}, c.maxLife) << c.name;
        EXPECT_EQ(int{session->edited().minPasswordLife}, c.minLife) << c.name;
        sheet.reset();
    }
}

TEST_F(MirkaSheet, EscapeCancelsAndSendsNothing) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    type(kEditOldPassword, "old-secret");
    type(kEditNewPassword, "brand-new");
    type(kEditConfirmPassword, "brand-new");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(lib.passwordSets, 0);
    // Cancelling also empties the typed passwords; the hidden sheet still has its edits, so they
    // can be read.
    EXPECT_TRUE(textOf(kEditOldPassword).isEmpty());
    EXPECT_TRUE(textOf(kEditNewPassword).isEmpty());
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(MirkaSheet, RestrictedPasswordEditsRefuseAccentedCharacters) {
    osv::testing::ScriptedMessageBoxes boxes;
    // Set before open() so that the password edits are created with the restriction in force.
    lib.config.flagWords[3] = 1;
    open();
    auto* edit = findById<ui::PasswordEdit>(sheet.get(), kEditNewPassword);
    edit->setFocus();
    // Plain letters go in first, so the test shows that a refusal takes back the accented
    // character and leaves the earlier text alone.
    QTest::keyClicks(edit, "ab");
    // A key of a keyboard with accents: no key code, only its text.
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUtf8("\xc3\xa9"), Qt::NoModifier);
    // The refusal is reported once the edit has undone the change.
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), "ab");
    EXPECT_EQ(messages(boxes),
              std::vector<std::string>{"Only alphanumeric, non-accented characters are allowed."});
    // The restriction must not cost the edit its masking, nor the hint that asks input methods not
    // to store what is typed.
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhSensitiveData);
}

TEST_F(MirkaSheet, WithoutTheAuditRightTheLogCannotBeClearedNorAuditingSwitched) {
    // Just the rights are taken away; the user's class stays as the fake library has it.
    lib.user.rights = 0;
    open();
    ASSERT_TRUE(goTo(kPageAuditManagement));
    EXPECT_FALSE(findById<QCheckBox>(sheet.get(), kCheckAuditing)->isEnabled());
    EXPECT_FALSE(findById<QPushButton>(sheet.get(), kButtonClearLog)->isEnabled());
    // Viewing the log does not depend on the right, so this button stays usable.
    EXPECT_TRUE(findById<QPushButton>(sheet.get(), kButtonViewLog)->isEnabled());
}

TEST_F(MirkaSheet, SwitchingAuditingWritesAndTellsTheLibraryOnOk) {
    open();
    ASSERT_TRUE(goTo(kPageAuditManagement));
    QWidget* box = findById(sheet.get(), kCheckAuditing);
    box->setFocus();
    // Space flips the box, so the 1 expected below relies on the fake configuration starting with
    // auditing off.
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(sheet->applyEnabled());
    sheet->pressOk();
    EXPECT_EQ(int{lib.config.auditing}, 1);
    // Storing the setting is not enough: the library must also be told, and just once.
    EXPECT_EQ(lib.auditChanges, 1);
}

TEST_F(MirkaSheet, EveryPageHasItsTabChainAndMnemonics) {
    // A super user, so that the Password Rules and Key Size pages exist to be visited.
    lib.user.userClass = kSuperUserClass;
    open();
    const struct {
        std::uint32_t page;
        std::vector<std::uint32_t> chain;
    } cases[] = {
        {kPageChangePassword, {kEditOldPassword, kEditNewPassword, kEditConfirmPassword}},
        {kPagePasswordRules,
         {kEditMaxLife, kEditMinLife, kEditMinLength, kEditHistory, kCheckCaseSensitive, kCheckMixedCase,
          kCheckNonAlphabetic}},
        {kPageKeySize, {kEditKeySize}},
        {kPageAuditManagement, {kCheckAuditing, kButtonViewLog, kButtonClearLog}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(goTo(c.page)) << c.page;
        // The page's controls, then the sheet's buttons (Apply is off) and tabs.
        std::vector<std::uint32_t> chain = c.chain;
        // Nothing has been edited, so Apply is disabled and takes no part in the chain. An edit
        // made before this point would add it and break the expected order.
        chain.insert(chain.end(), {ui::kSheetOk, ui::kSheetCancel, ui::kSheetHelp, ui::kSheetTabs});
        EXPECT_TRUE(osv::ui::testing::expectTabChain(sheet.get(), chain)) << c.page;
        EXPECT_EQ(osv::ui::testing::checkMnemonics(sheet->currentPageWidget()), std::vector<std::string>{})
            << c.page;
    }
}

tdKVXUSER storedUser(const char* name, std::uint16_t userClass) {
    tdKVXUSER u{};
    // The terminator is not copied; zeroing the record supplies it, provided the name is shorter
    // than the field.
    std::memcpy(u.name, name, std::strlen(name));
    u.userClass = userClass;
    u.origin = 3501;
    // The first letter serves as the id, which keeps ROOT, ALICE, CAROL, BOB and KEY distinct.
    // Another user with one of those initials would get the same id.
    u.id.id[0] = static_cast<std::uint8_t>(name[0]);
    return u;
}

std::vector<std::string> lines(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

void selectLine(QListWidget* list, const char* name) {
    // If no line matches, the selection stays as it was; if several do, the last one wins.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == name) list->setCurrentRow(i);
}

class MirkaUserSheet : public MirkaSheet {
  public:
    void SetUp() override {
        // The base set-up runs first, then the fake library is filled, all before a test calls
        // open().
        MirkaSheet::SetUp();
        lib.user.userClass = kSuperUserClass;
        lib.user.rights = 0xff;
        // CAROL is stored ahead of BOB on purpose for the list checks: an expected BOB, CAROL
        // shows that the page sorts the names and does not just keep the library's order.
        lib.users = {storedUser("ROOT", kSuperUserClass), storedUser("ALICE", kPrimaryUserClass),
                     storedUser("CAROL", kSecondaryUserClass), storedUser("BOB", kSecondaryUserClass),
                     storedUser("KEY", kKeyChainUserClass)};
    }
    QPushButton* buttonOf(std::uint32_t id) { return findById<QPushButton>(sheet.get(), id); }
};

TEST_F(MirkaUserSheet, UserManagementShowsTheChosenTypeAndRemovesOnApply) {
    // The scripted answer is Yes, which confirms the question asked on removal.
    osv::testing::ScriptedMessageBoxes boxes{win::kIdYes};
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    auto* type = findById<QComboBox>(sheet.get(), kListUserType);
    auto* list = findById<QListWidget>(sheet.get(), kListUsers);
    ASSERT_EQ(type->count(), 4);
    EXPECT_EQ(type->currentText(), "Primary");
    EXPECT_EQ(lines(list), std::vector<std::string>{"ALICE"});
    // One primary user present: a super user may remove it but not add another.
    EXPECT_FALSE(buttonOf(kButtonAddUser)->isEnabled());
    EXPECT_TRUE(buttonOf(kButtonRemoveUser)->isEnabled());
    // The third type is the secondary one, which holds two users here and still allows another to
    // be added.
    type->setCurrentIndex(2);
    EXPECT_EQ(lines(list), (std::vector<std::string>{"BOB", "CAROL"}));
    EXPECT_TRUE(buttonOf(kButtonAddUser)->isEnabled());
    selectLine(list, "BOB");
    QTest::mouseClick(buttonOf(kButtonRemoveUser), Qt::LeftButton);
    EXPECT_EQ(messages(boxes), std::vector<std::string>{"Are you sure you want to remove this user?"});
    EXPECT_EQ(lines(list), std::vector<std::string>{"CAROL"});
    EXPECT_TRUE(sheet->applyEnabled());
    // The removal has so far changed the list and the session, and the library hears of it on
    // Apply.
    EXPECT_TRUE(lib.calls.empty());
    sheet->pressApply();
    EXPECT_EQ(lib.calls, std::vector<std::string>{"delete BOB"});
    // Apply takes the flag down again, so the same change is not left pending.
    EXPECT_TRUE(session->usersChanged == false);
}

TEST_F(MirkaUserSheet, ACreatedUserIsAddedWithItsTemporaryPasswordOnApply) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    findById<QComboBox>(sheet.get(), kListUserType)->setCurrentIndex(2);
    bool pictured = false;
    bool addPictured = false;
    // No enterprise database here: Add User offers Create and Import only.
    QTimer::singleShot(0, [&] {
        QWidget* add = QApplication::activeModalWidget();
        // Without a dialog the lambda gives up, and the flag left at false fails the test
        // afterwards.
        if (!add) return;
        EXPECT_EQ(add->objectName(), "3119");
        EXPECT_EQ(osv::ui::findControl(add, 4007), nullptr);
        ASSERT_NE(osv::ui::findControl(add, 4008), nullptr);
        addPictured = !osv::ui::testing::saveScreenshot(add, "control-center/3119-Add User").empty();
        // Queued before the click below for the same reason: that click opens a second modal
        // dialog and waits for it.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            // If the active dialog is still the first one, the second did not open and there is
            // nothing to fill in.
            if (!dialog || dialog == add) return;
            auto* ok = findById<QPushButton>(dialog, 1);
            EXPECT_FALSE(ok->isEnabled());
            // The two trailing spaces must be gone later: the list shows "dave" and the library is
            // asked to add "dave".
            QTest::keyClicks(findById(dialog, 4009), "dave  ");
            QTest::keyClicks(findById(dialog, 4011), "Temp-1");
            QTest::keyClicks(findById(dialog, 4012), "Temp-1");
            EXPECT_TRUE(ok->isEnabled());
            pictured = !osv::ui::testing::saveScreenshot(dialog, "control-center/3110-Create User").empty();
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QTest::mouseClick(findById<QPushButton>(add, 4006), Qt::LeftButton);
    });
    QTest::mouseClick(buttonOf(kButtonAddUser), Qt::LeftButton);
    // These flags show that both queued steps really ran; otherwise their expectations would be
    // skipped without notice.
    EXPECT_TRUE(addPictured);
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(lines(findById<QListWidget>(sheet.get(), kListUsers)),
              (std::vector<std::string>{"BOB", "CAROL", "dave"}));
    sheet->pressApply();
    EXPECT_EQ(lib.calls, std::vector<std::string>{"add dave Temp-1"});
    EXPECT_TRUE(session->usersAdded);
}

TEST_F(MirkaUserSheet, ANewPasswordIsTypedTwiceAlikeAndSetOnApply) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    auto* list = findById<QListWidget>(sheet.get(), kListUsers);
    ASSERT_EQ(lines(list), std::vector<std::string>{"ALICE"});
    list->setCurrentRow(0);
    bool mismatchEmptied = false;
    bool pictured = false;
    // Three levels are involved: the sheet opens the properties, and the properties open the
    // password dialog. Each level queues the next one's work before the click that blocks.
    QTimer::singleShot(0, [&] {
        QWidget* props = QApplication::activeModalWidget();
        if (!props) return;
        QTimer::singleShot(0, [&, props] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog == props) return;
            auto* ok = findById<QPushButton>(dialog, 1);
            auto* first = findById<QLineEdit>(dialog, 4033);
            auto* second = findById<QLineEdit>(dialog, 4034);
            EXPECT_FALSE(ok->isEnabled());
            QTest::keyClicks(first, "New-pass1");
            QTest::keyClicks(second, "New-pass2");
            // New-pass1 against New-pass2 is refused with a message. The dialog stays open with
            // both edits emptied, so the second attempt can type into the same edits.
            QTest::mouseClick(ok, Qt::LeftButton);
            mismatchEmptied = first->text().isEmpty() && second->text().isEmpty();
            QTest::keyClicks(first, "New-pass1");
            QTest::keyClicks(second, "New-pass1");
            pictured =
                !osv::ui::testing::saveScreenshot(dialog, "control-center/3117-New User Password").empty();
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QTest::mouseClick(findById(props, 4021), Qt::LeftButton);
        // Reached once the password dialog has closed; it accepts the properties, which keeps the
        // new password for Apply.
        QTest::mouseClick(findById(props, 1), Qt::LeftButton);
    });
    QTest::mouseClick(buttonOf(kButtonUserProperties), Qt::LeftButton);
    EXPECT_TRUE(mismatchEmptied);
    EXPECT_TRUE(pictured);
    EXPECT_EQ(messages(boxes), std::vector<std::string>{"The New and Confirm Passwords do not match."});
    // Opening the properties reads from the library, so the log is emptied to leave just the calls
    // Apply makes.
    lib.calls.clear();
    sheet->pressApply();
    // The node's own call first, then its password.
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"set ALICE", "password ALICE New-pass1"}));
}

TEST_F(MirkaUserSheet, PropertiesRenameAndRightsAreStoredOnApply) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    ASSERT_TRUE(goTo(kPageUserManagement));
    auto* list = findById<QListWidget>(sheet.get(), kListUsers);
    ASSERT_EQ(lines(list), std::vector<std::string>{"ALICE"});
    list->setCurrentRow(0);
    // Runs one visit to the properties: sets the box as asked, types the name, presses OK, and
    // cancels if the dialog is still there.
    const auto edit = [&](const char* name, bool clearAudit) {
        QTimer::singleShot(0, [=] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;
            // The box on the Rights page, then the name on General.
            auto* props = qobject_cast<ui::PropertySheet*>(dialog);
            ASSERT_NE(props, nullptr);
            props->setCurrentPage(2);
            auto* box = findById<QCheckBox>(dialog, 4025);
            box->setFocus();
            // The key is sent just when the box differs from what is wanted: checked while
            // clearing, or unchecked while setting. Otherwise Space would flip a box that is
            // already right.
            if (box->isChecked() == clearAudit) QTest::keyClick(box, Qt::Key_Space);
            props->setCurrentPage(0);
            auto* nameEdit = findById<QLineEdit>(dialog, 4018);
            nameEdit->clear();
            QTest::keyClicks(nameEdit, name);
            QTest::mouseClick(findById(dialog, 1), Qt::LeftButton);
            // A refused name keeps the dialog open.
            if (QApplication::activeModalWidget() == dialog)
                QTest::mouseClick(findById(dialog, 2), Qt::LeftButton);
        });
        QTest::mouseClick(buttonOf(kButtonUserProperties), Qt::LeftButton);
    };
    // Another user's name in another case is refused.
    edit("carol", true);
    EXPECT_EQ(messages(boxes), std::vector<std::string>{"This user name conflicts with an existing user."});
    EXPECT_FALSE(sheet->applyEnabled());
    // The trailing spaces are dropped, so the list shows "ALISON".
    edit("ALISON  ", false);
    EXPECT_EQ(lines(list), std::vector<std::string>{"ALISON"});
    // The properties only read (the public key shown); Apply writes.
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"public key ALICE", "public key ALICE"}));
    lib.calls.clear();
    sheet->pressApply();
    EXPECT_EQ(lib.calls, std::vector<std::string>{"set ALISON"});
    const auto& node = *session->users.findName("ALISON");
    // storedUser() leaves the rights at zero, so 0x01 comes from the box set in the second visit.
    EXPECT_EQ(std::uint32_t{node.user.rights}, 0x01u);  // a packed field, read by value
}

TEST_F(MirkaUserSheet, KeyChainShowsLoggableAndKeyChainUsersAndIsPictured) {
    osv::testing::ScriptedMessageBoxes boxes;
    open();
    ASSERT_TRUE(goTo(kPageKeyChain));
    auto* list = findById<QListWidget>(sheet.get(), kListKeyChain);
    // Users of all four classes appear in one sorted list, including the key chain user.
    EXPECT_EQ(lines(list), (std::vector<std::string>{"ALICE", "BOB", "CAROL", "KEY", "ROOT"}));
    selectLine(list, "KEY");
    EXPECT_TRUE(buttonOf(kButtonRemoveKeyChain)->isEnabled());
    selectLine(list, "ALICE");
    // ALICE can log on and is not a key chain entry, so she may be exported from here but not
    // removed.
    EXPECT_FALSE(buttonOf(kButtonRemoveKeyChain)->isEnabled());
    EXPECT_TRUE(buttonOf(kButtonExportKeyChain)->isEnabled());
    EXPECT_FALSE(
        osv::ui::testing::saveScreenshot(sheet.get(), "control-center/3104-Key Chain users").empty());
    ASSERT_TRUE(goTo(kPageUserManagement));
    EXPECT_FALSE(
        osv::ui::testing::saveScreenshot(sheet.get(), "control-center/3105-User Management users").empty());
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(MirkaUserSheet, TheCommandLinesFileJoinsTheKeyChainOnOpening) {
    osv::testing::ScriptedMessageBoxes boxes;
    const auto path = root.dir() / "ERIN.DEU";
    {
        // The id byte differs from the first bytes storedUser() gives the five users, so the
        // record does not clash with one of them.
        const auto record = makeExportedRecord({.name = "ERIN", .idByte = 0x45});
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the session looks at it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    // open() cannot be used here, as the command line has to be put into the session after start()
    // and before the sheet is built.
    session = std::make_unique<ControlCenterSession>(lib);
    ASSERT_EQ(session->start(), 0u);
    session->commandLine = {.keyChainImport = true, .importPath = path.string()};
    sheet = std::make_unique<ControlCenterSheet>(*session);
    ASSERT_TRUE(osv::ui::testing::showAndActivate(sheet.get()));
    ASSERT_TRUE(goTo(kPageKeyChain));
    EXPECT_EQ(messages(boxes),
              std::vector<std::string>{"Selected user was successfully added to the Key Chain."});
    // The request is cleared once it has been served, so showing the page again does not import
    // the file twice.
    EXPECT_FALSE(session->commandLine.keyChainImport);
    EXPECT_EQ(lines(findById<QListWidget>(sheet.get(), kListKeyChain)),
              (std::vector<std::string>{"ALICE", "BOB", "CAROL", "ERIN", "KEY", "ROOT"}));
    sheet->pressApply();
    EXPECT_EQ(lib.calls, std::vector<std::string>{"import ERIN class 4005 force 0"});
    // An imported key chain user does not raise the flag that a created user does.
    EXPECT_FALSE(session->usersAdded);
}

// scripts/screenshots runs the tests whose names end in "IsPictured".
TEST_F(MirkaSheet, EveryPageLaysOutCleanlyAndIsPictured) {
    // The super class with the fake library's rights gives the widest set of pages to lay out.
    lib.user.userClass = kSuperUserClass;
    open();
    for (int i = 0; i < sheet->pageCount(); ++i) {
        ASSERT_TRUE(sheet->setCurrentPage(i));
        const ui::PropertyPage* page = sheet->page(i);
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(sheet.get())) << page->dialogId();
        // Page 3104 titled "Key Chain" gives "control-center/3104-Key Chain".
        const std::string name =
            "control-center/" + std::to_string(page->dialogId()) + "-" + page->title().toStdString();
        EXPECT_FALSE(osv::ui::testing::saveScreenshot(sheet.get(), name).empty());
    }
    sheet->pressCancel();
    // The offer dialog, grabbed while it waits for an answer.
    bool pictured = false;
    // Queued first because runOfferDialog() does not return until the dialog has been answered.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        // The picture is taken just when the layout is clean, so a false flag can mean a missing
        // dialog, a bad layout or a failed save.
        pictured =
            osv::ui::testing::layoutIsClean(dialog) &&
            !osv::ui::testing::saveScreenshot(dialog, "control-center/3123-Emergency UnLock Disk").empty();
        // The box is ticked and the offer then refused with Escape: the answer must carry the tick
        // although it is not an OK.
        QTest::mouseClick(findById(dialog, 4139), Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    const OfferAnswer answer = runOfferDialog();
    EXPECT_TRUE(pictured);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.dontShow);
}

}  // namespace
}  // namespace osv::mirka::testing

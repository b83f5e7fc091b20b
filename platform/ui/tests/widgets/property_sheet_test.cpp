/*
 * Checks a tabbed property sheet by clicking and typing in it and by logging the hooks it calls on
 * its pages. Leaving a page asks it through onKillActive and may be refused; a page that comes up
 * gets onSetActive. OK and Apply first ask the current page, then call onApply on the pages that
 * have been shown, while Cancel calls onReset on those pages instead. The three sample pages write
 * to one shared log, so a test can compare the order of calls across pages. Other tests cover help
 * topics, the tab chain, the sheet's icon and a sheet destroyed while a page still reports
 * changes.
 */
#include "platform/ui/property_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/ui/up_down_edit.h"
#include "platform/win/message_box.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

// Controls of page p are p*10+1 (edit), +2 (spin's edit), +3 (spin), +4 (check box).
constexpr HelpPair kHelp[] = {{31001, 31001}, {31003, 31001}, {31031, 31031}};

// A page with an edit, a spin and a check box, which records the hooks the
// sheet calls and answers them as a test tells it to.
class SamplePage : public PropertyPage {
  public:
    // The log is kept by reference and has to outlive the page. For page 3100 the controls become
    // 31001 to 31004.
    SamplePage(std::uint32_t id, const QString& title, std::vector<std::string>& log)
        : PropertyPage(id, title), log_(log) {
        auto* label = new QLabel("&Force a password change after", this);
        edit = new LimitedEdit(this, id * 10 + 1);
        // The label's mnemonic, Alt+F, moves the focus to its buddy.
        label->setBuddy(edit);
        spin = new UpDownEdit(this, id * 10 + 2, id * 10 + 3);
        spin->setRange(1, 255);
        spin->setPosition(30);
        check = new QCheckBox("&Case sensitive", this);
        setControlId(check, id * 10 + 4);
        auto* l = new QVBoxLayout(this);
        l->addWidget(label);
        l->addWidget(edit);
        l->addWidget(spin);
        l->addWidget(check);
        l->addStretch(1);
        // The chain names the spin (+3) and leaves out its inner edit (+2), so the pair counts as
        // one stop.
        setTabChain(this, {id * 10 + 1, id * 10 + 3, id * 10 + 4});
        // textEdited is emitted for typing but not for setText, so filling the field from code
        // would not mark the page as changed.
        connect(edit, &QLineEdit::textEdited, this, [this] { setModified(); });
        // A control missing from the table, such as 31002, falls back to the topic of its page.
        setHelp("mirka", HelpTopics(kHelp));
    }
    bool allowLeave = true;
    ApplyResult applyResult = ApplyResult::Ok;
    LimitedEdit* edit;
    UpDownEdit* spin;
    QCheckBox* check;

    void onSetActive() override { note("active"); }
    bool onKillActive() override {
        note("kill");
        // The page moves the focus to the failing field itself before it refuses; the sheet only
        // has to stay where it is.
        if (!allowLeave) focusAndSelect(dialogId() * 10 + 1);
        return allowLeave;
    }
    ApplyResult onApply() override {
        note("apply");
        return applyResult;
    }
    void onReset() override { note("reset"); }

  private:
    void note(const char* what) { log_.push_back(std::to_string(dialogId()) + ":" + what); }
    std::vector<std::string>& log_;
};

using Log = std::vector<std::string>;

class SheetTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        sheet = std::make_unique<PropertySheet>("Tavisk Ostrival Control Center");
        for (auto [id, title] :
             {std::pair{3100u, "ScreenLock"}, {3103u, "Change Password"}, {3106u, "Password Rules"}}) {
            // The pages go with the sheet, so nothing here deletes them, and these plain pointers
            // are invalid once the sheet has been reset.
            pages.push_back(new SamplePage(id, title, log));
            sheet->addPage(pages.back());
        }
    }
    void TearDown() override {
        sheet.reset();
        QtTest::TearDown();
    }
    // Returns the log and empties it, so a later check sees only the calls made since the last
    // take.
    Log take() { return std::exchange(log, {}); }
    // Uses a real mouse click at the middle of the tab, so that the change goes through the
    // sheet's own check, veto included.
    void clickTab(int i) {
        QTabBar* bar = sheet->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    }

    // Declared before the sheet and so destroyed after it, because the pages write to it.
    Log log;
    std::vector<SamplePage*> pages;
    std::unique_ptr<PropertySheet> sheet;
};

TEST_F(SheetTest, PagesStandInOrderAndTheStartPageShowsFirst) {
    // Set before showing, so page 2 is the only one activated: the log has no entry for page 0.
    sheet->setStartPage(2);
    ASSERT_TRUE(showAndActivate(sheet.get()));
    ASSERT_EQ(sheet->tabBar()->count(), 3);
    EXPECT_EQ(sheet->tabBar()->tabText(0), "ScreenLock");
    EXPECT_EQ(sheet->tabBar()->tabText(2), "Password Rules");
    EXPECT_EQ(sheet->currentPage(), 2);
    EXPECT_EQ(sheet->currentPageWidget()->objectName(), "3106");
    EXPECT_EQ(take(), (Log{"3106:active"}));
    EXPECT_EQ(QApplication::focusWidget(), pages[2]->edit) << "the page's first control has the focus";
    EXPECT_FALSE(sheet->button(kSheetApply)->isEnabled());
    EXPECT_EQ(sheet->button(kSheetApply)->text(), "&Apply");
}

TEST_F(SheetTest, ATabClickAsksTheCurrentPageAndAVetoKeepsIt) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    // Drops the activation logged when the sheet was shown.
    take();
    pages[0]->allowLeave = false;
    clickTab(1);
    EXPECT_EQ(sheet->currentPage(), 0);
    EXPECT_EQ(sheet->tabBar()->currentIndex(), 0) << "the tab goes back";
    EXPECT_EQ(QApplication::focusWidget(), pages[0]->edit) << "the page put the focus on its failing field";
    pages[0]->allowLeave = true;
    clickTab(1);
    EXPECT_EQ(sheet->currentPage(), 1);
    EXPECT_TRUE(pages[1]->isVisible());
    // Page 3100 was asked twice, once refusing and once agreeing. The refusal does not activate it
    // a second time, since it never stopped being current.
    EXPECT_EQ(take(), (Log{"3100:kill", "3100:kill", "3103:active"}));
}

TEST_F(SheetTest, CtrlTabAndCtrlPageKeysChangePagesThroughKillActive) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    take();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int expected;
    };
    // The cases run in order from page 0, each starting where the one before ended: 0 to 1, 1 to
    // 2, 2 wraps to 0, back from 0 wraps to 2, then 2 to 1.
    const Case cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_PageDown, Qt::ControlModifier, 2},
        {Qt::Key_Tab, Qt::ControlModifier, 0},  // wraps
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {Qt::Key_PageUp, Qt::ControlModifier, 1},
    };
    for (const auto& c : cases) {
        // The focus widget is fetched anew each time because a page change moves the focus.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.mods);
        EXPECT_EQ(sheet->currentPage(), c.expected) << c.key;
    }
    pages[1]->allowLeave = false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(sheet->currentPage(), 1) << "a failing check refuses Ctrl+Tab";
}

TEST_F(SheetTest, OkAppliesThePagesShownAndCloses) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    clickTab(2);
    take();
    int result = -1;
    QObject::connect(sheet.get(), &QDialog::finished, [&](int r) { result = r; });
    QTest::mouseClick(sheet->button(kSheetOk), Qt::LeftButton);
    // Only the current page is asked to leave. Pages 0 and 2 have been shown and are applied in
    // page order; page 1 was never opened, so 3103 does not appear.
    EXPECT_EQ(take(), (Log{"3106:kill", "3100:apply", "3106:apply"}));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(result, osv::win::kIdOk);
}

TEST_F(SheetTest, AFailedApplyKeepsTheSheetAndShowsTheFailedPage) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    clickTab(2);
    pages[0]->applyResult = ApplyResult::Invalid;
    take();
    QTest::mouseClick(sheet->button(kSheetOk), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->currentPage(), 0);
    EXPECT_EQ(sheet->tabBar()->currentIndex(), 0);
    EXPECT_TRUE(pages[0]->isVisible());
    // The first failure ends the run: 3106 is not applied although it was shown, and the sheet
    // turns to the failed page, which is activated again.
    EXPECT_EQ(take(), (Log{"3106:kill", "3100:apply", "3100:active"}));
}

TEST_F(SheetTest, ApplyIsEnabledByAChangeAndDisabledBySuccess) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    QPushButton* apply = sheet->button(kSheetApply);
    EXPECT_FALSE(apply->isEnabled());
    QTest::keyClicks(pages[0]->edit, "x");
    EXPECT_TRUE(apply->isEnabled());
    take();
    QTest::mouseClick(apply, Qt::LeftButton);
    // Apply asks the current page first, just as OK does, but the page stays current, so no
    // activation follows.
    EXPECT_EQ(take(), (Log{"3100:kill", "3100:apply"}));
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(sheet->isVisible());

    QTest::keyClicks(pages[0]->edit, "y");
    // This result also counts as a failure, so the changes are still pending and Apply must stay
    // available.
    pages[0]->applyResult = ApplyResult::InvalidNoPageChange;
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(apply->isEnabled()) << "a failed Apply keeps its button";
}

TEST_F(SheetTest, EscapeIsCancelAndAppliesNothing) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    QTest::keyClicks(pages[0]->edit, "x");
    clickTab(1);
    take();
    int result = -1;
    QObject::connect(sheet.get(), &QDialog::finished, [&](int r) { result = r; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Pages 0 and 1 were shown and are reset. Page 2 was never opened and hears nothing, and there
    // is no kill, because cancelling does not ask for valid fields.
    EXPECT_EQ(take(), (Log{"3100:reset", "3103:reset"}));
    EXPECT_EQ(result, osv::win::kIdCancel);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SheetTest, APageCanCancelTheSheet) {
    int result = -1;
    QObject::connect(sheet.get(), &QDialog::finished, [&](int r) { result = r; });
    // runModal blocks until the sheet closes, so the cancel is queued first and runs inside its
    // event loop.
    QTimer::singleShot(0, [&] { pages[0]->sheet()->pressCancel(); });
    EXPECT_EQ(sheet->runModal(), osv::win::kIdCancel);
    EXPECT_EQ(result, osv::win::kIdCancel);
    EXPECT_EQ(take(), (Log{"3100:active", "3100:reset"}));
}

TEST_F(SheetTest, HelpOpensTheCurrentPagesTopicAndF1TheControls) {
    // Records help requests while it is in scope. It is cleared between steps so that each check
    // sees one request.
    RecordedHelp help;
    ASSERT_TRUE(showAndActivate(sheet.get()));
    clickTab(1);
    QTest::mouseClick(sheet->button(kSheetHelp), Qt::LeftButton);
    EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{3103}));
    help.clear();
    pages[1]->spin->edit()->setFocus();  // 31032: not in the table, the page's topic
    QTest::keyClick(pages[1]->spin->edit(), Qt::Key_F1);
    EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{3103}));
    help.clear();
    pages[1]->edit->setFocus();  // 31031: its own topic
    QTest::keyClick(pages[1]->edit, Qt::Key_F1);
    EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{31031}));
    help.clear();
    clickTab(0);
    pages[0]->spin->edit()->setFocus();
    QTest::keyClick(pages[0]->spin->edit(), Qt::Key_F1);
    ASSERT_EQ(help.requests().size(), 1u);
    // The request carries both numbers: the control that had the focus, and the page's topic
    // chosen because 31002 is not in the table.
    EXPECT_EQ(help.requests().back().controlId, 31002u);
    EXPECT_EQ(help.requests().back().topic, 3100u);
}

TEST_F(SheetTest, TabChainOfAPageRunsThroughTheSheetButtons) {
    ASSERT_TRUE(showAndActivate(sheet.get()));
    // Apply is disabled and skipped.
    EXPECT_TRUE(
        expectTabChain(sheet.get(), {31001, 31003, 31004, kSheetOk, kSheetCancel, kSheetHelp, kSheetTabs}));
    // Typing enables Apply, which then takes its place in the chain between Cancel and Help.
    QTest::keyClicks(pages[0]->edit, "x");
    EXPECT_TRUE(expectTabChain(
        sheet.get(), {31001, 31003, 31004, kSheetOk, kSheetCancel, kSheetApply, kSheetHelp, kSheetTabs}));
    EXPECT_TRUE(checkMnemonics(sheet.get()).empty());
    // Alt+C belongs to the page's "&Case sensitive" box. It would be ambiguous if a sheet button
    // used the same letter, which the mnemonic check above rules out.
    QTest::keyClick(sheet.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), pages[0]->check);
}

// Destroying the sheet takes the focus from the page's edit; a page that
// reports a change then must not reach the half-destroyed sheet (the
// sanitizer builds see the call).
TEST_F(SheetTest, AChangeReportedWhileTheSheetGoesIsDropped) {
    // editingFinished is emitted when an edit loses the focus, so this makes the page report a
    // change at the very moment the sheet is being destroyed.
    QObject::connect(pages[0]->edit, &QLineEdit::editingFinished, pages[0],
                     [p = pages[0]] { p->setModified(); });
    ASSERT_TRUE(showAndActivate(sheet.get()));
    pages[0]->edit->setFocus();
    QTest::keyClicks(pages[0]->edit, "x");
    // Destroyed here and not in TearDown, where resetting the empty pointer again does nothing.
    sheet.reset();
    pages.clear();
}

TEST_F(SheetTest, ALastPageWithoutTabStopsKeepsTheButtonsInTheChain) {
    // This page holds only a label, so its part of the chain is empty. Being added last, it is the
    // one next to the buttons, yet the chain of page 0 must still reach them.
    auto* about = new PropertyPage(100, "About");
    new QVBoxLayout(about);
    about->layout()->addWidget(new QLabel("Version 1.0", about));
    sheet->addPage(about);
    ASSERT_TRUE(showAndActivate(sheet.get()));
    EXPECT_TRUE(
        expectTabChain(sheet.get(), {31001, 31003, 31004, kSheetOk, kSheetCancel, kSheetHelp, kSheetTabs}));
}

// A square icon of one colour, at the large size.
QIcon plainIcon(Qt::GlobalColor colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Brings an icon to one size and one pixel format, so that comparing two images compares their
// colours.
QImage largeImage(const QIcon& icon) {
    return icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Separate from SheetTest because these checks need an empty sheet to which pages are added one at
// a time.
class SheetIcon : public osv::testing::QtTest {};

TEST_F(SheetIcon, APageSetsTheSheetsLargeIconWhetherOpenedBeforeOrAfterBeingAdded) {
    // Declared before the sheet, as the pages refer to it until the sheet is gone.
    Log log;
    PropertySheet sheet("Tavisk Ostrival Control Center");
    EXPECT_TRUE(sheet.largeIcon().isNull());
    // Opened (and asking) before it has a sheet: the request waits for addPage.
    auto* early = new SamplePage(3100, "ScreenLock", log);
    early->setSheetLargeIcon(plainIcon(Qt::red));
    EXPECT_TRUE(sheet.largeIcon().isNull());
    sheet.addPage(early);
    EXPECT_EQ(largeImage(sheet.largeIcon()), largeImage(plainIcon(Qt::red)));
    EXPECT_EQ(largeImage(sheet.windowIcon()), largeImage(plainIcon(Qt::red)));
    // A page that asks nothing leaves the icon alone.
    sheet.addPage(new SamplePage(3103, "Change Password", log));
    EXPECT_EQ(largeImage(sheet.windowIcon()), largeImage(plainIcon(Qt::red)));
    // Asking once in the sheet replaces it at once.
    auto* later = new SamplePage(3106, "Password Rules", log);
    sheet.addPage(later);
    later->setSheetLargeIcon(plainIcon(Qt::blue));
    EXPECT_EQ(largeImage(sheet.windowIcon()), largeImage(plainIcon(Qt::blue)));
    EXPECT_NE(largeImage(sheet.windowIcon()), largeImage(plainIcon(Qt::red)));
}

TEST_F(SheetTest, EveryPageLaysOutCleanlyAndIsPictured) {
    // A fixed size keeps the layout check and the pictures independent of the sheet's default
    // size.
    sheet->resize(460, 320);
    ASSERT_TRUE(showAndActivate(sheet.get()));
    for (int i = 0; i < sheet->pageCount(); ++i) {
        // Stops at a page that cannot be shown, since the checks below would otherwise look at the
        // page before it.
        ASSERT_TRUE(sheet->setCurrentPage(i));
        EXPECT_TRUE(layoutIsClean(sheet.get())) << i;
        // The page id keeps the pictures apart: page 3100 is saved under "ui/sheet-3100".
        auto file = saveScreenshot(sheet.get(), "ui/sheet-" + std::to_string(sheet->page(i)->dialogId()));
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

}  // namespace

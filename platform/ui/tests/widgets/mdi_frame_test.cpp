/*
 * Drives a real MdiFrame the way a user would and checks what the frame shows and where commands
 * go. The fixture builds the frame from a small command table, and tests open report windows
 * through one helper that names and adds them. A command starts from a menu action, an accelerator
 * or runCommand, passes its enable rule, and ends in the current view's onCommand or in a handler
 * set on the frame. The rules read fixture state when they are evaluated, so a test changes that
 * state and then calls updateCommandUi. Windows and documents are deleted later through the event
 * queue, so a test has to settle before it checks what is left.
 */
#include "platform/ui/mdi_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <vector>

#include "platform/ui/document_placement.h"
#include "platform/ui/frame_title.h"
#include "platform/ui/lock_keys.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

// The ids tie table, menus, toolbar and handlers together. The action's object name is the id in
// decimal, so Refresh is found as "32783".
constexpr std::uint32_t kNew = 32773;
constexpr std::uint32_t kRefresh = 32783;
constexpr std::uint32_t kClearLog = 32784;
constexpr std::uint32_t kAbout = 57664;

// A report window: an edit to take the focus, and the commands it handles.
class ReportView : public View {
  public:
    explicit ReportView(Document* d) : View(d) {
        edit = new QLineEdit(this);
        auto* l = new QVBoxLayout(this);
        l->addWidget(edit);
    }
    // Returning false tells the frame that this view does not handle the id. Counting the calls
    // lets a test tell which of several views received the command.
    bool onCommand(std::uint32_t id) override {
        if (id != kRefresh) return false;
        ++refreshed;
        return true;
    }
    QLineEdit* edit;
    int refreshed = 0;
};

// Lets closed windows and their documents go.
void settle() {
    // DeferredDelete events are sent explicitly because processEvents alone does not deliver them.
    // The rounds repeat because deleting one object can queue further deletions or events.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

class MdiTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        // A row holds the id, the menu text with its shortcut after the tab, the prompt and tool
        // tip split by a newline, the accelerator, and the enable rule. "Refresh Audit
        // report\nRefresh" becomes the status tip "Refresh Audit report" and the tool tip
        // "Refresh". The rules capture the fixture and not the frame, which does not exist yet at
        // this point.
        CommandTable commands({
            {kNew, "&New...\tCtrl+N", "Create a new Audit report\nNew", "Ctrl+N", {}},
            {kRefresh, "&Refresh\tF5", "Refresh Audit report\nRefresh", "F5",
             [this] { return frame->currentView() != nullptr; }},
            {kClearLog, "Clear &Log", "Clear Audit log\nClear", "", [this] { return clearAllowed; }},
            {kAbout, "&About Audit...", "Display program information\nAbout", "", {}},
        });
        frame = std::make_unique<MdiFrame>("Ostrival Audit Viewer", commands);
        frame->setMenus(
            {{"&File", {kNew, kSeparator, kClearLog}}, {"&View", {kRefresh}}, {"&Help", {kAbout}}});
        frame->setToolBar("Ostrival Audit", {kNew, kSeparator, kRefresh, kClearLog, kSeparator, kAbout});
        // Only New is handled at the frame, since it must work with no report open. Refresh is
        // left to the current view, and About has no handler so that a test can see an unhandled
        // command.
        frame->setCommandHandler(kNew, [this] { newReport(); });
        frame->resize(700, 500);
    }
    void TearDown() override {
        // The frame is a widget, so it must go before the base class tears down. The empty reader
        // then replaces one that may refer to a local variable of the finished test.
        frame.reset();
        setLockKeyReader({});
        QtTest::TearDown();
    }
    // The returned pointer is borrowed: closing the view's window and settling deletes the view,
    // and its document too if no other window shows it.
    ReportView* newReport() {
        auto* doc = new Document(QString::fromStdString(names.next()));
        auto* view = new ReportView(doc);
        frame->addView(view);
        return view;
    }

    // Every test gets a new fixture, so numbering starts again and the first report is Audit1, the
    // second Audit2.
    UntitledNames names{"Audit"};
    bool clearAllowed = false;
    std::unique_ptr<MdiFrame> frame;
};

TEST_F(MdiTest, CommandsFromTheTableFillMenusToolbarAndTips) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    QAction* refresh = frame->action(kRefresh);
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->objectName(), "32783");
    EXPECT_EQ(refresh->text(), "&Refresh");
    EXPECT_EQ(refresh->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(refresh->statusTip(), "Refresh Audit report");
    EXPECT_EQ(refresh->toolTip(), "Refresh");

    auto menus = frame->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "&File");
    auto file = menus[0]->menu()->actions();
    ASSERT_EQ(file.size(), 3);
    EXPECT_EQ(file[0], frame->action(kNew));
    EXPECT_TRUE(file[1]->isSeparator());

    QToolBar* bar = frame->toolBar();
    EXPECT_EQ(bar->windowTitle(), "Ostrival Audit");
    EXPECT_EQ(bar->allowedAreas(), Qt::AllToolBarAreas);
    EXPECT_TRUE(bar->isMovable());
    // Four commands and two separators make six.
    EXPECT_EQ(bar->actions().size(), 6);
    EXPECT_EQ(frame->toolBarArea(bar), Qt::TopToolBarArea);
}

TEST_F(MdiTest, EnableRulesDecideAndDisabledCommandsDoNotRun) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    // The enable rules are evaluated again here, so the checks do not depend on when the frame
    // would refresh by itself.
    frame->updateCommandUi();
    EXPECT_FALSE(frame->action(kClearLog)->isEnabled());
    EXPECT_FALSE(frame->action(kRefresh)->isEnabled()) << "no report open";
    EXPECT_FALSE(frame->runCommand(kClearLog));
    clearAllowed = true;
    ReportView* v = newReport();
    frame->updateCommandUi();
    EXPECT_TRUE(frame->action(kClearLog)->isEnabled());
    EXPECT_TRUE(frame->action(kRefresh)->isEnabled());
    EXPECT_TRUE(frame->runCommand(kRefresh));
    EXPECT_EQ(v->refreshed, 1);
    EXPECT_FALSE(frame->runCommand(kAbout)) << "nobody handles it";
}

TEST_F(MdiTest, AcceleratorsRunCommandsThroughTheCurrentView) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    QTest::keyClick(frame.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(frame->views().size(), 1u);
    // The cast holds because newReport, which the New handler calls, creates nothing but
    // ReportView objects.
    auto* v = static_cast<ReportView*>(frame->views().front());
    v->edit->setFocus();
    // Refresh was disabled while no report was open, and a disabled action ignores its shortcut.
    // Its state must be brought up to date before F5 is pressed.
    frame->updateCommandUi();
    QTest::keyClick(v->edit, Qt::Key_F5);
    EXPECT_EQ(v->refreshed, 1);
}

TEST_F(MdiTest, TheCurrentViewIsTheOneLastFocusedAndTheTitleFollowsTheActiveReport) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer");
    EXPECT_EQ(frame->currentView(), nullptr);
    ReportView* first = newReport();
    ReportView* second = newReport();
    EXPECT_EQ(frame->currentView(), second);
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer - Audit2");
    EXPECT_EQ(second->parentWidget()->windowTitle(), "Audit2");

    std::vector<View*> changes;
    QObject::connect(frame.get(), &MdiFrame::currentViewChanged, [&](View* v) { changes.push_back(v); });
    // The parent of a view is its MDI sub window. Activating that window and focusing the edit are
    // separate steps: the title follows the active window, the current view follows the focus.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    first->edit->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(frame->currentView(), first);
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer - Audit1");
    // Only the last reported view is compared, so extra notifications on the way do not matter.
    // The assertion keeps back() from being called on an empty vector.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), first);

    // Commands go to the current view.
    frame->runCommand(kRefresh);
    EXPECT_EQ(first->refreshed, 1);
    EXPECT_EQ(second->refreshed, 0);

    // Closing the current view hands over to the one left.
    first->parentWidget()->close();
    // From here on first is deleted and must not be used.
    settle();
    EXPECT_EQ(frame->currentView(), second);
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer - Audit2");
    EXPECT_EQ(changes.back(), second);
    second->parentWidget()->close();
    settle();
    EXPECT_EQ(frame->currentView(), nullptr);
    EXPECT_EQ(frame->windowTitle(), "Ostrival Audit Viewer");
    // The last one closed leaves no current view, and says so.
    EXPECT_EQ(changes.back(), nullptr);
}

TEST_F(MdiTest, NewWindowsTakeMostOfTheFrameAndCascadeInsideIt) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    const QRect area = frame->mdiArea()->viewport()->rect();
    std::vector<QRect> placed;
    // One window more than the cascade has places, so that the last one shows the return to the
    // corner.
    for (int i = 0; i < kCascadePlaces + 1; ++i) {
        QWidget* sub = newReport()->parentWidget();
        settle();
        placed.push_back(sub->geometry());
        EXPECT_TRUE(area.contains(sub->geometry())) << i << ": off the frame";
        // This is "at least three quarters" in whole numbers: for an area 680 wide, 510 * 4 = 680
        // * 3 is the narrowest width that passes.
        EXPECT_GE(sub->width() * 4, area.width() * 3) << i;
        EXPECT_GE(sub->height() * 4, area.height() * 3) << i;
    }
    EXPECT_EQ(placed[0].topLeft(), QPoint(0, 0));
    EXPECT_GT(placed[1].top(), placed[0].top()) << "the next one shows the title of the one before";
    EXPECT_GT(placed[1].left(), placed[0].left());
    EXPECT_EQ(placed[kCascadePlaces].topLeft(), QPoint(0, 0)) << "the cascade starts over";
}

TEST_F(MdiTest, TwoWindowsOfOneDocumentAreNumbered) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    ReportView* first = newReport();
    // Built by hand because newReport would give the view a document of its own, and the numbering
    // needs two views on one document.
    auto* second = new ReportView(first->document());
    frame->addView(second);
    EXPECT_EQ(first->parentWidget()->windowTitle(), "Audit1:1");
    EXPECT_EQ(second->parentWidget()->windowTitle(), "Audit1:2");
    // A QPointer becomes null when its object is deleted, which is how the end of the document is
    // seen below.
    QPointer<Document> doc = first->document();
    doc->setTitle("Audit report");
    EXPECT_EQ(first->parentWidget()->windowTitle(), "Audit report:1");
    second->parentWidget()->close();
    settle();
    EXPECT_EQ(first->parentWidget()->windowTitle(), "Audit report");
    first->parentWidget()->close();
    settle();
    EXPECT_TRUE(doc.isNull()) << "the document goes with its last window";
}

TEST_F(MdiTest, StatusBarShowsPromptsAndTheLockKeys) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    EXPECT_EQ(frame->messagePane()->text(), "Ready");
    LockKeys keys;
    // The reader captures keys by reference, so later changes to keys reach the panes at the next
    // updateIndicators call.
    setLockKeyReader([&] { return keys; });
    frame->updateIndicators();
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        ASSERT_NE(frame->indicator(name), nullptr);
        EXPECT_TRUE(frame->indicator(name)->text().isEmpty());
        EXPECT_GT(frame->indicator(name)->minimumWidth(), 0) << "the pane keeps its place when off";
    }
    keys.caps = true;
    keys.scroll = true;
    frame->updateIndicators();
    EXPECT_EQ(frame->indicator("CAP")->text(), "CAP");
    EXPECT_TRUE(frame->indicator("NUM")->text().isEmpty());
    EXPECT_EQ(frame->indicator("SCRL")->text(), "SCRL");

    // Pointing at a command shows its prompt in the message pane.
    QStatusTipEvent tip(frame->action(kRefresh)->statusTip());
    // Qt sends this event when the pointer enters an action, so sending it directly avoids moving
    // a real mouse.
    QApplication::sendEvent(frame.get(), &tip);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Refresh Audit report");
}

TEST_F(MdiTest, FrameIsPictured) {
    ASSERT_TRUE(showAndActivate(frame.get()));
    newReport();
    EXPECT_FALSE(saveScreenshot(frame.get(), "ui/mdi-frame").empty());
}

}  // namespace

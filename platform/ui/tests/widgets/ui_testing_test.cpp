// The test helpers themselves: they must catch the faults they are for.
#include "platform/ui/testing/ui_testing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "platform/ui/dialog.h"
#include "platform/ui/qt_seams.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

class UiTestingTest : public osv::testing::QtTest {};

// A dialog with hand-placed controls, as a dialog template places them.
struct Placed : Dialog {
    // The fixed size of 300 by 200 is what the rectangles in the tests are measured against.
    Placed() : Dialog(300) { resize(300, 200); }
    template <class T>
    T* put(std::uint32_t id, const QString& text, QRect where) {
        // The dialog is the parent and deletes the control. The explicit show() is needed because
        // a child added to a parent that is already visible stays hidden until shown.
        auto* w = new T(text, this);
        setControlId(w, id);
        w->setGeometry(where);
        w->show();
        return w;
    }
};

// The test begins with a clean dialog and then has one fault at a time, each undone before the
// next, so that every check can expect exactly one problem of the right kind.
TEST_F(UiTestingTest, CheckLayoutFindsOverlapsStraysAndCutCaptions) {
    Placed d;
    d.put<QPushButton>(1, "OK", {10, 160, 80, 28});
    d.put<QPushButton>(2, "Cancel", {100, 160, 80, 28});
    d.put<QCheckBox>(10, "&Do not show this message in the future.", {10, 10, 280, 24});
    ASSERT_TRUE(showAndActivate(&d));
    EXPECT_TRUE(layoutIsClean(&d));

    // Help starts at x 170 while Cancel covers 100 to 179, so the two share ten columns on the
    // same rows.
    auto* overlapping = d.put<QPushButton>(3, "Help", {170, 160, 80, 28});
    auto problems = checkLayout(&d);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("overlap"), std::string::npos) << problems[0];
    // The right edge would be 200 + 120 = 320 of 300 and the bottom 180 + 28 = 208 of 200. Passing
    // two edges still counts as one problem, and the new place no longer touches Cancel.
    overlapping->setGeometry(200, 180, 120, 28);  // past the right and bottom edges
    problems = checkLayout(&d);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("outside"), std::string::npos) << problems[0];
    // A hidden control is left out of the check; otherwise the stray button would be reported
    // again beside the cut caption.
    overlapping->hide();

    d.put<QCheckBox>(11, "A caption far too long for its box", {10, 40, 60, 24});
    problems = checkLayout(&d);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("caption"), std::string::npos) << problems[0];
}

TEST_F(UiTestingTest, CheckMnemonicsFindsSharedLettersAndLabelsWithoutBuddies) {
    Placed d;
    d.put<QPushButton>(1, "&Add ->", {10, 10, 80, 28});
    d.put<QPushButton>(2, "&Delete", {10, 50, 80, 28});
    ASSERT_TRUE(showAndActivate(&d));
    EXPECT_TRUE(checkMnemonics(&d).empty());
    d.put<QPushButton>(3, "Cl&ear &All", {10, 90, 80, 28});  // the first '&' counts: E, no clash
    EXPECT_TRUE(checkMnemonics(&d).empty());
    // Now there are two faults: Detail shares D with Delete, and the label added next has a
    // mnemonic but no buddy to send the focus to.
    d.put<QPushButton>(4, "&Detail", {10, 130, 80, 28});
    auto* label = d.put<QLabel>(5, "&Name:", {100, 10, 80, 20});
    auto problems = checkMnemonics(&d);
    ASSERT_EQ(problems.size(), 2u);
    // The buddy settles the label's fault only, so the shared D remains.
    label->setBuddy(d.item(1));
    EXPECT_EQ(checkMnemonics(&d).size(), 1u);
}

TEST_F(UiTestingTest, ScriptedFileDialogsAnswerInOrderAndRecord) {
    // Creating the object is enough for runFileDialog() to be answered from the script. An entry
    // of nullopt stands for a cancelled dialog.
    ScriptedFileDialogs dialogs({"/tmp/a.fld", std::nullopt});
    FileDialogRequest load;
    load.title = "Load Fields";
    load.filter = "Field Files|*.fld||";
    EXPECT_EQ(runFileDialog(load), "/tmp/a.fld");
    EXPECT_EQ(runFileDialog(load), std::nullopt);
    EXPECT_EQ(runFileDialog(load), std::nullopt) << "an empty script cancels";
    // The call made after the script ran out is recorded too, so three requests are listed for two
    // scripted answers.
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[0].title, "Load Fields");
}

TEST_F(UiTestingTest, TheQtFileDialogAddsTheDefaultExtensionAndFilters) {
    osv::testing::TempRoot root;
    installQtFileDialogs();
    FileDialogRequest save;
    save.kind = FileDialogRequest::Kind::Save;
    save.title = "Save Fields";
    // The filter is given as caption and pattern separated by bars; the dialog must show it in
    // Qt's form, "Field Files (*.fld)".
    save.filter = "Field Files|*.fld||";
    save.defaultExtension = "fld";
    // The proposed name has no extension, so the "fld" in the returned path can only come from the
    // default extension.
    save.proposedName = "Ostrival";
    save.folder = root.dir().string();
    save.mustExist = true;
    save.confirmOverwrite = true;
    QStringList filters;
    // runFileDialog() blocks until the dialog closes, so the click is queued first and runs inside
    // the dialog's event loop. It also fills filters, which is read after the call returns.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        filters = d->nameFilters();
        EXPECT_EQ(d->windowTitle(), "Save Fields");
        auto* box = d->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->button(QDialogButtonBox::Save), Qt::LeftButton);
    });
    auto chosen = runFileDialog(save);
    // Takes the real dialogs out again, so that the handler does not stay set for the tests that
    // run afterwards.
    setFileDialogHandler({});
    EXPECT_EQ(filters, QStringList{"Field Files (*.fld)"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (root.dir() / "Ostrival.fld").string());
}

TEST_F(UiTestingTest, ScreenshotsLandInTheScreenshotFolder) {
    osv::testing::TempRoot root;
    ::setenv("OSV_SCREENSHOT_DIR", root.dir().c_str(), 1);
    QPushButton b("OK");
    b.resize(80, 28);
    b.show();
    // The slash in the name makes a subfolder: the picture goes to "ui" under the folder from the
    // environment variable, with ".png" added.
    auto file = saveScreenshot(&b, "ui/button");
    ::unsetenv("OSV_SCREENSHOT_DIR");
    EXPECT_EQ(file, root.dir() / "ui" / "button.png");
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // A PNG file starts with a non-text byte followed by the letters "PNG", so the comparison
    // skips the first byte. A failed read leaves zeros and fails here.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

}  // namespace

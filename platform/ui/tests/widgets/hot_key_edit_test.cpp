// The hot-key control driven as a person would: combinations pressed, keys
// refused with a beep, Backspace and Tab.
#include "platform/ui/hot_key_edit.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "platform/ui/keyboard.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

// A hot-key edit with a plain line edit after it, so that Tab has somewhere to go. The window owns
// both, and the pointers are valid until TearDown().
class HotKeyEditTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        osv::testing::QtTest::SetUp();
        window = std::make_unique<QWidget>();
        auto* box = new QVBoxLayout(window.get());
        edit = new HotKeyEdit(window.get(), 4112);
        after = new QLineEdit(window.get());
        box->addWidget(edit);
        box->addWidget(after);
        setTabChainOf({edit, after});
        // A fatal failure here keeps the test body from running, so the tests can rely on an
        // active window, which keyboard focus needs.
        ASSERT_TRUE(showAndActivate(window.get()));
        edit->setFocus();
    }
    void TearDown() override {
        window.reset();
        osv::testing::QtTest::TearDown();
    }
    std::unique_ptr<QWidget> window;
    HotKeyEdit* edit = nullptr;
    QLineEdit* after = nullptr;
};

TEST_F(HotKeyEditTest, PressedCombinationsAreKeptUnderTheRules) {
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // The high byte holds the modifiers (1 Shift, 2 Ctrl, 4 Alt) and the low byte the key:
        // 0x064b is Ctrl + Alt with K. The form GlobalHotKey takes swaps Shift and Alt, so Ctrl +
        // Shift + Y is 0x0359 here and 0x0659 there.
        std::uint16_t value;  // control form
        const char* text;
    };
    const Row rows[] = {
        {Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 0x064b, "Ctrl + Alt + K"},
        {Qt::Key_7, Qt::ShiftModifier, 0x0137, "Shift + 7"},
        {Qt::Key_Y, Qt::NoModifier, 0x0359, "Ctrl + Shift + Y"},  // no modifier
        {Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, 0x0351, "Ctrl + Shift + Q"},
    };
    // The rows share one edit, and each press replaces the combination before it. Y without a
    // modifier gets Ctrl + Shift, and Q pressed with all three loses Alt.
    for (const Row& r : rows) {
        QTest::keyClick(edit, r.key, r.mods);
        EXPECT_EQ(edit->hotKey(), r.value) << r.text;
        EXPECT_EQ(edit->text().toStdString(), r.text);
    }
}

TEST_F(HotKeyEditTest, OtherKeysBeepAndChangeNothing) {
    RecordedBeeps beeps;
    edit->setHotKey(0x064b);
    // Created after setHotKey(), so that only changes made by the key presses are counted.
    QSignalSpy changed(edit, &HotKeyEdit::hotKeyChanged);
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    const Row rows[] = {
        {Qt::Key_F5, Qt::NoModifier},
        {Qt::Key_F12, Qt::AltModifier},
        {Qt::Key_5, Qt::KeypadModifier},
        {Qt::Key_NumLock, Qt::NoModifier},
        {Qt::Key_ScrollLock, Qt::ControlModifier},
        {Qt::Key_Space, Qt::ControlModifier},
        {Qt::Key_Left, Qt::NoModifier},
    };
    for (const Row& r : rows) QTest::keyClick(edit, r.key, r.mods);
    // Exactly one beep for each refused press. The keypad 5 is refused although Shift + 7 from the
    // main row is accepted, so the keypad modifier makes the difference.
    EXPECT_EQ(beeps.count(), std::size(rows));
    EXPECT_EQ(edit->hotKey(), 0x064b);
    EXPECT_EQ(edit->text().toStdString(), "Ctrl + Alt + K");
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(HotKeyEditTest, BackspaceClearsTabLeavesAndSetValuesAreMadeValid) {
    RecordedBeeps beeps;
    // A value set by the program is completed like a bare key press: 0x59 gains Ctrl + Shift and
    // reads back as 0x0359.
    edit->setHotKey(0x0059);  // stored without a modifier
    EXPECT_EQ(edit->hotKey(), 0x0359);
    QSignalSpy changed(edit, &HotKeyEdit::hotKeyChanged);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->hotKey(), 0);
    EXPECT_EQ(edit->text().toStdString(), "None");
    EXPECT_EQ(changed.count(), 1);
    // Tab must move the focus on without a beep and without being stored as a hot key, so the
    // value stays 0.
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(beeps.count(), 0u);
    EXPECT_EQ(edit->hotKey(), 0);
}

}  // namespace

/*
 * Types, pastes and sets text in LimitedEdit and PasswordEdit and compares what stays in the edit
 * with the refusals and beeps that come out. Input by the user is judged by a character rule and a
 * byte limit, while text set by the program is not. Refusals are reported later than the key press
 * that caused them, so the tests call settle() between the input and the checks on it.
 * PasswordEdit takes the same rules and in addition keeps its text off the clipboard.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include "platform/ui/limited_edit.h"
#include "platform/ui/password_edit.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;

namespace {

// Types text as a keyboard would, characters outside ASCII included.
void typeText(QWidget* w, const QString& text) {
    // The character travels as the event's text, so no key code is needed for it. Each UTF-16 unit
    // is a separate key event; a character that needs two units would arrive as two halves.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

class EditTest : public osv::testing::QtTest {
  protected:
    // The edit's refusals run once the edit has undone the change.
    void settle() { QApplication::processEvents(); }
};

TEST_F(EditTest, RefusedTypedCharactersReachTheOwnerAndDoNotAppear) {
    LimitedEdit edit(nullptr, 4115);
    edit.setRules({99, isAsciiCharacter});
    std::vector<char32_t> refused;
    edit.setOnRefused([&](char32_t c) { refused.push_back(c); });
    ASSERT_TRUE(showAndActivate(&edit));
    QTest::keyClicks(&edit, "ab");
    // The literal is split because a hex escape takes in all hex digits that follow: "\xa9c" would
    // be read as one escape.
    typeText(&edit, QString::fromUtf8("\xc3\xa9"
                                      "c"
                                      "\xc3\xbc"));  // "écü"
    settle();
    EXPECT_EQ(edit.text(), "abc");
    // The owner gets whole code points in the order typed, not UTF-8 bytes, and the accepted "c"
    // between them is not reported.
    EXPECT_EQ(refused, (std::vector<char32_t>{U'\u00e9', U'\u00fc'}));
}

TEST_F(EditTest, APasteIsFilteredWhole) {
    LimitedEdit edit;
    edit.setRules({0, isAsciiCharacter});
    int refusals = 0;
    edit.setOnRefused([&](char32_t) { ++refusals; });
    ASSERT_TRUE(showAndActivate(&edit));
    edit.setProgramText(QString("pre"));
    // Puts the cursor at the end without selecting, so that the paste adds to "pre" instead of
    // replacing it.
    edit.end(false);

    QApplication::clipboard()->setText(QString::fromUtf8("ok\xc3\xa9ok"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(edit.text(), "pre") << "no part of a refused paste goes in";
    // A refused paste is reported once, and its acceptable letters "ok" are dropped along with the
    // é.
    EXPECT_EQ(refusals, 1);

    QApplication::clipboard()->setText("-fine");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(edit.text(), "pre-fine");
    EXPECT_EQ(refusals, 1);
}

TEST_F(EditTest, TheLimitRefusesTypingWithABeepAndCutsPastes) {
    RecordedBeeps beeps;
    LimitedEdit edit;
    edit.setMaxBytes(5);
    ASSERT_TRUE(showAndActivate(&edit));
    QTest::keyClicks(&edit, "abcdefg");
    settle();
    EXPECT_EQ(edit.text(), "abcde");
    // Seven letters against a limit of 5 bytes: "f" and "g" are refused, with one beep each.
    EXPECT_EQ(beeps.count(), 2u);

    edit.setProgramText(QString("ab"));
    edit.end(false);
    // "ab" uses 2 of the 5 bytes. "1" and the first é take 1 + 2 = 3, and the second é would need
    // 2 more, so the result is 4 characters in 5 bytes.
    QApplication::clipboard()->setText(QString::fromUtf8("1\xc3\xa9\xc3\xa9"));  // 5 bytes, room for 3
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(edit.text(), QString::fromUtf8("ab1\xc3\xa9")) << "cut before the character that does not fit";
}

TEST_F(EditTest, ProgramTextIsNotJudged) {
    LimitedEdit edit;
    edit.setRules({3, isAsciiCharacter});
    int refusals = 0;
    edit.setOnRefused([&](char32_t) { ++refusals; });
    // The é breaks the ASCII rule, yet the text must stay as given and the owner must hear of no
    // refusal.
    edit.setProgramText(std::string("\xc3\xa9t\xc3\xa9 long"));
    settle();
    EXPECT_EQ(edit.textUtf8(), "\xc3\xa9t\xc3\xa9 long");
    EXPECT_EQ(refusals, 0);
}

TEST_F(EditTest, PasswordEditsAreMaskedSensitiveAndKeepTheirTextIn) {
    PasswordEdit edit(nullptr, 4114);
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_FALSE(edit.dragEnabled());
    EXPECT_TRUE(edit.inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_TRUE(edit.inputMethodHints() & Qt::ImhNoPredictiveText);
    ASSERT_TRUE(showAndActivate(&edit));
    QTest::keyClicks(&edit, "Secret12");

    // A known clipboard text makes any copy visible. Everything in the edit is then selected, so
    // the copy and cut keys would have something to take.
    QApplication::clipboard()->setText("unchanged");
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "unchanged");
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "unchanged");
    EXPECT_EQ(edit.text(), "Secret12") << "cut must not remove the text either";
    // Even with the mask switched off, copying stays refused.
    edit.setEchoMode(QLineEdit::Normal);
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "unchanged");

    osv::win::SecureString p = edit.password();
    // Built from pointer and length, so the comparison does not depend on a terminating zero after
    // the password.
    EXPECT_EQ(std::string(p.data(), p.size()), "Secret12");
    edit.clearPassword();
    EXPECT_TRUE(edit.text().isEmpty());
}

TEST_F(EditTest, PasswordEditsApplyTheCharacterRuleToPastes) {
    PasswordEdit edit;
    edit.setRules({99, isAsciiCharacter});
    int refusals = 0;
    edit.setOnRefused([&](char32_t) { ++refusals; });
    ASSERT_TRUE(showAndActivate(&edit));
    QApplication::clipboard()->setText(QString::fromUtf8("pa\xc3\x9f"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    settle();
    // "pa" alone would pass the rule; the single ß makes the whole paste fail, as in LimitedEdit.
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(refusals, 1);
}

}  // namespace

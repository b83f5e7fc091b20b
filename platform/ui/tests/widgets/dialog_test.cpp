/*
 * Tests the dialog base class with real widgets and synthetic key, mouse and help events. One
 * sample dialog supplies the controls, and numeric control ids tie everything together: lookup,
 * tab order, help topics and the result of a modal run. Modal runs block the test, so the actions
 * to perform are queued beforehand and run inside the dialog's own event loop. Help requests go to
 * a recorder instead of a viewer. The last tests cover the wait cursor and the message pump, both
 * of which have to cope with nested use.
 */
#include "platform/ui/dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/pump_messages.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/ui/up_down_edit.h"
#include "platform/ui/wait_cursor.h"
#include "platform/win/message_box.h"
#include "platform/win/qt/testing/qt_test.h"

using namespace osv::ui;
using namespace osv::ui::testing;
using osv::win::kIdCancel;
using osv::win::kIdOk;

namespace {

// Pairs of control id and topic. Control 1053 shares topic 1052, and the controls left out, such
// as 1056 and the buttons, serve to test the fallback to the dialog's own topic.
constexpr HelpPair kHelp[] = {{1052, 1052}, {1053, 1052}, {1054, 1054}};

// A small dialog: a labelled edit, a spin, a multi-line edit, OK and Cancel.
class SampleDialog : public Dialog {
  public:
    // The child widgets are created with the dialog as parent, so Qt deletes them with it and the
    // raw pointers below need no clean-up.
    explicit SampleDialog(QWidget* parent = nullptr) : Dialog(116, parent) {
        setWindowTitle("Sample");
        auto* label = new QLabel("&Name:", this);
        name = new LimitedEdit(this, 1052);
        // The buddy is what makes Alt+N on the label move the focus to the edit.
        label->setBuddy(name);
        // One widget with two ids: 1053 for its edit and 1054 for its spin. Either part can be
        // looked up or focused by its own id.
        spin = new UpDownEdit(this, 1053, 1054);
        notes = new QPlainTextEdit(this);
        setControlId(notes, 1055);
        unlisted = new QLineEdit(this);
        setControlId(unlisted, 1056);
        ok = new QPushButton("OK", this);
        cancel = new QPushButton("Cancel", this);
        // The buttons carry the standard ids, so they can be found, placed in the tab chain and
        // named in help requests like other controls.
        setControlId(ok, kIdOk);
        setControlId(cancel, kIdCancel);
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &Dialog::accept);
        connect(cancel, &QPushButton::clicked, this, &Dialog::reject);
        auto* l = new QVBoxLayout(this);
        // The list type is spelled out because the pointers have different types, from which the
        // element type can't be deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{label, name, spin, notes, unlisted, ok, cancel})
            l->addWidget(w);
        // Comes after the controls have been created and given their ids, since the chain names
        // them by id. The spin is listed as 1054, not by its edit's id.
        setTabChain(this, {1052, 1054, 1055, 1056, kIdOk, kIdCancel});
        setHelp("tesslor", HelpTopics(kHelp));
    }
    LimitedEdit* name;
    UpDownEdit* spin;
    QPlainTextEdit* notes;
    QLineEdit* unlisted;
    QPushButton* ok;
    QPushButton* cancel;
};

class DialogTest : public osv::testing::QtTest {};

// Runs `act` on the modal dialog once it shows.
void whenModal(std::function<void(QWidget*)> act) {
    // The zero timer fires only once an event loop runs, which is the modal one started after this
    // call. The action is captured by value because this function has returned by then.
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        // The dialog may not be up or active yet, and keys sent too early could miss it, so the
        // attempt is queued again until it is.
        if (!w || !w->isActiveWindow()) return whenModal(act);
        act(w);
    });
}

TEST_F(DialogTest, ObjectNamesAreIdsAndControlsAreFoundByThem) {
    SampleDialog d;
    EXPECT_EQ(d.objectName(), "116");
    EXPECT_EQ(d.dialogId(), 116u);
    EXPECT_EQ(d.item(1052), d.name);
    EXPECT_EQ(d.itemAs<QPushButton>(kIdOk), d.ok);
    EXPECT_EQ(d.item(4242), nullptr);
    EXPECT_EQ(controlIdOf(d.spin->spin()), 1054u);
    EXPECT_EQ(controlIdOf(d.spin->edit()), 1053u);
}

TEST_F(DialogTest, FocusAndSelectSelectsTheEditAlsoThroughASpin) {
    SampleDialog d;
    ASSERT_TRUE(showAndActivate(&d));
    d.name->setText("Quenlark");
    ASSERT_TRUE(d.focusAndSelect(1052));
    EXPECT_EQ(QApplication::focusWidget(), d.name);
    EXPECT_EQ(d.name->selectedText(), "Quenlark");
    d.spin->setPosition(42);
    // The selected text is "42", the position set just above, so the spin's edit had already been
    // updated.
    ASSERT_TRUE(d.focusAndSelect(1054));  // the spin's id: its edit takes the focus
    EXPECT_EQ(QApplication::focusWidget(), d.spin->edit());
    EXPECT_EQ(d.spin->edit()->selectedText(), "42");
    EXPECT_FALSE(d.focusAndSelect(4242));
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonEscapeCancelsMultiLineEditsKeepEnter) {
    {
        SampleDialog d;
        // Queued before runModal, which does not return until the dialog ends.
        whenModal([&](QWidget*) {
            d.focusAndSelect(1052);
            QTest::keyClick(d.name, Qt::Key_Return);
        });
        EXPECT_EQ(d.runModal(), kIdOk);
    }
    {
        SampleDialog d;
        whenModal([&](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); });
        EXPECT_EQ(d.runModal(), kIdCancel);
    }
    {
        SampleDialog d;
        whenModal([&](QWidget*) {
            d.notes->setFocus();
            // The edit takes Enter as a line break, so the text becomes a newline followed by x,
            // and the default button is not pressed.
            QTest::keyClick(d.notes, Qt::Key_Return);
            QTest::keyClicks(d.notes, "x");
            EXPECT_TRUE(d.isVisible()) << "Enter in a multi-line edit must not close the dialog";
            EXPECT_EQ(d.notes->toPlainText(), "\nx");
            // Nothing else closes this dialog, so without this call runModal would not return. The
            // number given here is what it returns.
            d.endDialog(7);
        });
        EXPECT_EQ(d.runModal(), 7);
    }
}

TEST_F(DialogTest, ModelessDialogsDoNotBlockAndEndByThemselves) {
    QWidget owner;
    owner.show();
    // Created on the heap with an owner, because the test still reads its state after it has
    // closed; the owner deletes it.
    auto* d = new SampleDialog(&owner);
    // Starts at a value that is not a result used here, so a signal that did not arrive would
    // show.
    int finished = -1;
    QObject::connect(d, &QDialog::finished, [&](int r) { finished = r; });
    d->showModeless();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::mouseClick(d->cancel, Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(finished, kIdCancel);
}

TEST_F(DialogTest, TabChainIsTheOneSet) {
    SampleDialog d;
    EXPECT_TRUE(expectTabChain(&d, {1052, 1054, 1055, 1056, kIdOk, kIdCancel}));
    // The swapped order has to be reported as wrong; otherwise the check above would prove little.
    EXPECT_FALSE(expectTabChain(&d, {1052, 1055, 1054, 1056, kIdOk, kIdCancel}));
}

TEST_F(DialogTest, MnemonicOfALabelFocusesItsBuddy) {
    SampleDialog d;
    ASSERT_TRUE(showAndActivate(&d));
    // Moves the focus away from the name edit first, so that finding it there afterwards is the
    // work of Alt+N.
    d.ok->setFocus();
    QTest::keyClick(&d, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), d.name);
    EXPECT_TRUE(checkMnemonics(&d).empty());
}

TEST_F(DialogTest, F1OpensTheFocusedControlsTopic) {
    RecordedHelp help;
    SampleDialog d;
    ASSERT_TRUE(showAndActivate(&d));
    struct Case {
        QWidget* focus;
        std::uint32_t topic;
        std::uint32_t control;
    };
    // Each row gives the focused widget, the topic expected and the control id reported. The
    // control id stays that of the focused control even when the topic comes from the dialog, as
    // with 1056 and topic 116.
    const Case cases[] = {
        {d.name, 1052, 1052},          // in the table
        {d.spin->edit(), 1052, 1053},  // the spin's edit shares the label's topic
        {d.unlisted, 116, 1056},       // not in the table: the dialog's own topic
        {d.ok, 116, kIdOk},
    };
    for (const auto& c : cases) {
        // Forgets the request of the previous row, so the count of one below belongs to this key
        // press.
        help.clear();
        c.focus->setFocus();
        QTest::keyClick(c.focus, Qt::Key_F1);
        ASSERT_EQ(help.requests().size(), 1u) << c.control;
        EXPECT_EQ(help.requests()[0].program, "tesslor");
        EXPECT_EQ(help.requests()[0].topic, c.topic);
        EXPECT_EQ(help.requests()[0].controlId, c.control);
    }
}

TEST_F(DialogTest, WhatsThisAndTheRightClickMenuOpenTheControlsTopic) {
    RecordedHelp help;
    SampleDialog d;
    ASSERT_TRUE(showAndActivate(&d));
    // "What's This?" mode clicks deliver a WhatsThis event to the control,
    // which passes it to the dialog.
    QHelpEvent whatsThis(QEvent::WhatsThis, QPoint(2, 2), d.spin->spin()->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(d.spin->spin(), &whatsThis);
    EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{1054}));

    help.clear();
    // The event goes to the dialog itself, so the point inside the OK button is converted to
    // dialog coordinates and the dialog has to work out which child lies under it.
    QPoint at = d.ok->mapTo(&d, QPoint(3, 3));
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, d.mapToGlobal(at));
    QApplication::sendEvent(&d, &right);
    ASSERT_NE(d.whatsThisMenu(), nullptr);
    ASSERT_EQ(d.whatsThisMenu()->actions().size(), 1);
    // Triggers the menu's single entry directly, with no mouse click on the popup. The request
    // comes only from this step.
    d.whatsThisMenu()->actions().front()->trigger();
    ASSERT_EQ(help.requests().size(), 1u);
    EXPECT_EQ(help.requests()[0].controlId, static_cast<std::uint32_t>(kIdOk));
    EXPECT_EQ(help.requests()[0].topic, 116u);
}

TEST_F(DialogTest, TheCaptionHelpButtonCanBeShown) {
    SampleDialog d;
    EXPECT_FALSE(d.windowFlags() & Qt::WindowContextHelpButtonHint);
    d.setCaptionHelpButton(true);
    EXPECT_TRUE(d.windowFlags() & Qt::WindowContextHelpButtonHint);
    // "What's This?" mode asks the dialog whether a control has help: every one has.
    QHelpEvent query(QEvent::QueryWhatsThis, QPoint(1, 1), QPoint(1, 1));
    // Qt events start out accepted, so the flag is cleared first to make sure the dialog is what
    // sets it.
    query.ignore();
    QApplication::sendEvent(d.notes, &query);
    EXPECT_TRUE(query.isAccepted());
}

TEST_F(DialogTest, WithoutHelpNothingIsAsked) {
    RecordedHelp help;
    // A plain dialog on which setHelp is not called, so F1 has no program or topics to work with
    // even though the control has an id.
    Dialog d(200);
    auto* e = new QLineEdit(&d);
    setControlId(e, 3);
    ASSERT_TRUE(showAndActivate(&d));
    e->setFocus();
    QTest::keyClick(e, Qt::Key_F1);
    EXPECT_TRUE(help.requests().empty());
}

TEST_F(DialogTest, WaitCursorsStackAndRestore) {
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        WaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor inner;
            // Releasing gives up only this object's own share of the cursor, and restoring takes
            // it back before the block ends. The outer one has to survive both the release and the
            // inner destructor.
            inner.release();
            EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the outer one still shows";
            inner.restore();
        }
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DialogTest, PumpMessagesDeliversEventsAndRefusesToRunInsideItself) {
    int delivered = 0;
    bool innerResult = true;
    QTimer::singleShot(0, [&] {
        ++delivered;
        // This runs inside the outer pump, so the nested call has to return false at once instead
        // of handling events itself.
        innerResult = pumpMessages();
    });
    QTimer::singleShot(0, [&] { ++delivered; });
    EXPECT_TRUE(pumpMessages());
    // The second timer still fires in the outer call, so the refused inner call did not stop the
    // remaining events.
    EXPECT_EQ(delivered, 2);
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(pumpMessages()) << "the guard is released after the outer call";
}

}  // namespace

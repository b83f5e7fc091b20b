// Password Rules (3106), Key Size (3109) and Audit Management (3108): pages
// that edit the workstation configuration.
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "control-center/config_pages_logic.h"
#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "platform/ui/control_id.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/up_down_edit.h"

namespace osv::mirka {

namespace {

QString pageTitle(std::uint32_t id) {
    return QString::fromStdString(loadString(id));
}

// One row "label [edit][spin] unit".
ui::UpDownEdit* spinRow(QWidget* page, QGridLayout* grid, int row, const char* label, const char* unit,
                        std::uint32_t editId, std::uint32_t spinId) {
    auto* spin = new ui::UpDownEdit(page, editId, spinId);
    // This caps the typing at five characters and does not by itself keep the number in range:
    // 99999 still fits.
    spin->edit()->setMaxLength(5);
    // The buddy is the inner edit, not the whole spin, so the label's shortcut puts the cursor
    // where the number is typed.
    grid->addWidget(buddyLabel(page, label, spin->edit()), row, 0);
    grid->addWidget(spin, row, 1);
    grid->addWidget(buddyLabel(page, unit, nullptr), row, 2);
    // The spins keep their natural size beside their labels; the units take the rest.
    grid->setColumnStretch(2, 1);
    return spin;
}

QCheckBox* checkBox(QWidget* page, const char* text, std::uint32_t id) {
    auto* box = new QCheckBox(QString::fromUtf8(text), page);
    ui::setControlId(box, id);
    return box;
}

// The numbers live in the models of the four spins, which the logic reads and changes. The edits
// show a change made by the logic only after syncEdit, so each call that may move a number is
// followed by one.
class PasswordRulesPage : public ui::PropertyPage {
  public:
    explicit PasswordRulesPage(ControlCenterSession& session)
        : ui::PropertyPage(kPagePasswordRules, pageTitle(kPagePasswordRules)),
          maxLife_(nullptr),
          minLife_(nullptr),
          minLength_(nullptr),
          history_(nullptr) {
        setHelp(kHelpProgram);
        auto* grid = new QGridLayout;
        maxLife_ =
            spinRow(this, grid, 0, "&Force a password change after", "days.", kEditMaxLife, kSpinMaxLife);
        minLife_ = spinRow(this, grid, 1, "&Prompt for a password change after", "days.", kEditMinLife,
                           kSpinMinLife);
        minLength_ = spinRow(this, grid, 2, "Passwo&rds must contain at least", "characters.", kEditMinLength,
                             kSpinMinLength);
        history_ = spinRow(this, grid, 3, "Pre&vent the previous", "passwords from being reused.",
                           kEditHistory, kSpinHistory);
        caseSensitive_ = checkBox(this, "Passwords are &case-sensitive", kCheckCaseSensitive);
        mixedCase_ = checkBox(this, "Passwords must be &mixed case", kCheckMixedCase);
        nonAlphabetic_ =
            checkBox(this, "Passwords must contain a &non-alphabetic character", kCheckNonAlphabetic);
        auto* box = new QVBoxLayout(this);
        box->addLayout(grid);
        box->addWidget(caseSensitive_);
        box->addWidget(mixedCase_);
        box->addWidget(nonAlphabetic_);
        box->addStretch();
        ui::setTabChain(this, {kEditMaxLife, kEditMinLife, kEditMinLength, kEditHistory, kCheckCaseSensitive,
                               kCheckMixedCase, kCheckNonAlphabetic});

        // The logic is built on the spins' models, so the spins must exist first. open then fills
        // the models, and syncEdit brings the numbers into the edits. The signals are connected
        // last, so that filling the page does not mark it as modified.
        logic_ = std::make_unique<PasswordRulesLogic>(session, maxLife_->model(), minLife_->model(),
                                                      minLength_->model(), history_->model());
        const RuleChecks checks = logic_->open();
        for (ui::UpDownEdit* s : {maxLife_, minLife_, minLength_, history_}) s->syncEdit();
        caseSensitive_->setChecked(checks.caseSensitive);
        // Mixed case makes sense only with case-sensitive passwords. If the configuration has
        // mixed case on and case-sensitive off, the box is shown unchecked and disabled.
        mixedCase_->setChecked(checks.caseSensitive && checks.mixedCase);
        mixedCase_->setEnabled(PasswordRulesLogic::mixedCaseEnabled(checks.caseSensitive));
        nonAlphabetic_->setChecked(checks.nonAlphabetic);

        // An arrow of one life may have moved the other.
        for (ui::UpDownEdit* s : {maxLife_, minLife_}) {
            connect(s, &ui::UpDownEdit::moved, this, [this] {
                maxLife_->syncEdit();
                minLife_->syncEdit();
                setModified(true);
            });
        }
        // The two lives depend on each other, so their rule waits until the edit is finished. Run
        // on each key, it would judge 9 while the user is still typing 90.
        connect(maxLife_->edit(), &QLineEdit::editingFinished, this, [this] { lifeLeft(true); });
        connect(minLife_->edit(), &QLineEdit::editingFinished, this, [this] { lifeLeft(false); });
        // These two numbers have no partner to adjust, so each key or arrow just marks the page.
        for (ui::UpDownEdit* s : {minLength_, history_}) {
            connect(s->edit(), &QLineEdit::textEdited, this, [this] { setModified(true); });
            connect(s, &ui::UpDownEdit::moved, this, [this] { setModified(true); });
        }
        connect(caseSensitive_, &QCheckBox::clicked, this, [this](bool on) {
            // Switching case-sensitive off clears mixed case, and switching it on again only
            // enables the box without restoring the check. setChecked does not emit clicked, so
            // this does not set off the handler of the mixed case box.
            if (!on) mixedCase_->setChecked(false);
            mixedCase_->setEnabled(PasswordRulesLogic::mixedCaseEnabled(on));
            setModified(true);
        });
        for (QCheckBox* b : {mixedCase_, nonAlphabetic_})
            connect(b, &QCheckBox::clicked, this, [this] { setModified(true); });
    }

    bool onKillActive() override {
        // Leaving the page takes the focus from the life edit that holds it:
        // its rule runs first, so the checks judge the numbers the page will
        // show, not the ones typed a moment before.
        if (QApplication::focusWidget() == maxLife_->edit()) lifeLeft(true);
        if (QApplication::focusWidget() == minLife_->edit()) lifeLeft(false);
        const PageVerdict v = logic_->leave(
            {caseSensitive_->isChecked(), mixedCase_->isChecked(), nonAlphabetic_->isChecked()});
        // The edits are refreshed before the verdict is shown, so a message appears beside the
        // numbers that were judged, including any that leave has adjusted.
        for (ui::UpDownEdit* s : {maxLife_, minLife_, minLength_, history_}) s->syncEdit();
        return showVerdict(*this, v);
    }

    // No values are passed: the logic has the spins' models, and the check boxes reached it
    // through leave.
    ui::ApplyResult onApply() override { return logic_->apply(); }

  private:
    // The argument tells which life was left: true for the maximum, false for the minimum. Both
    // edits are refreshed because the rule may move the other number. Tabbing through an edit also
    // ends its editing, so the page is marked only when the logic reports a change.
    void lifeLeft(bool maximum) {
        const bool changed = logic_->lifeEditLeft(maximum);
        maxLife_->syncEdit();
        minLife_->syncEdit();
        if (changed) setModified(true);
    }

    ui::UpDownEdit* maxLife_;
    ui::UpDownEdit* minLife_;
    ui::UpDownEdit* minLength_;
    ui::UpDownEdit* history_;
    QCheckBox* caseSensitive_;
    QCheckBox* mixedCase_;
    QCheckBox* nonAlphabetic_;
    // Members are destroyed before the base class deletes the child widgets, so the logic is gone
    // before the models it was built on.
    std::unique_ptr<PasswordRulesLogic> logic_;
};

class KeySizePage : public ui::PropertyPage {
  public:
    explicit KeySizePage(ControlCenterSession& session)
        : ui::PropertyPage(kPageKeySize, pageTitle(kPageKeySize)) {
        setHelp(kHelpProgram);
        auto* grid = new QGridLayout;
        size_ = spinRow(this, grid, 0, "&Key size for new users:", "bits.", kEditKeySize, kSpinKeySize);
        auto* box = new QVBoxLayout(this);
        box->addLayout(grid);
        box->addStretch();
        ui::setTabChain(this, {kEditKeySize});
        // The same order as on the rules page: the spin, the logic on its model, open, syncEdit,
        // and only then the signals.
        logic_ = std::make_unique<KeySizeLogic>(session, size_->model());
        logic_->open();
        size_->syncEdit();
        connect(size_->edit(), &QLineEdit::textEdited, this, [this] { setModified(true); });
        connect(size_, &ui::UpDownEdit::moved, this, [this] { setModified(true); });
    }

    bool onKillActive() override {
        const PageVerdict v = logic_->leave();
        // The edit is refreshed whatever the verdict, so the number on screen matches the model
        // before a message appears.
        size_->syncEdit();
        return showVerdict(*this, v);
    }
    ui::ApplyResult onApply() override { return logic_->apply(); }

  private:
    ui::UpDownEdit* size_;
    std::unique_ptr<KeySizeLogic> logic_;
};

// Only the check box waits for Apply: leaving the page hands it to the logic. The View and Clear
// buttons call the logic as soon as they are clicked, so resetting the page does not take back a
// cleared log.
class AuditPage : public ui::PropertyPage {
  public:
    explicit AuditPage(ControlCenterSession& session)
        : ui::PropertyPage(kPageAuditManagement, pageTitle(kPageAuditManagement)), logic_(session) {
        setHelp(kHelpProgram);
        auditing_ = checkBox(this, "Au&dit system activity", kCheckAuditing);
        auto* view = new QPushButton("&View Log...", this);
        ui::setControlId(view, kButtonViewLog);
        auto* clear = new QPushButton("&Clear Log", this);
        ui::setControlId(clear, kButtonClearLog);
        // Push buttons in a Qt dialog are auto-default unless told otherwise, and Enter could then
        // press View or Clear in place of the dialog's own default button.
        for (QPushButton* b : {view, clear}) b->setAutoDefault(false);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(view);
        buttons->addWidget(clear);
        buttons->addStretch();
        auto* box = new QVBoxLayout(this);
        box->addWidget(auditing_);
        box->addLayout(buttons);
        box->addStretch();
        ui::setTabChain(this, {kCheckAuditing, kButtonViewLog, kButtonClearLog});
        auditing_->setChecked(logic_.auditing());
        // A user who may not manage auditing still sees its state and can use View Log; the check
        // box and Clear Log are disabled.
        auditing_->setEnabled(logic_.mayManage());
        clear->setEnabled(logic_.mayManage());
        connect(auditing_, &QCheckBox::clicked, this, [this] { setModified(true); });
        connect(view, &QPushButton::clicked, this, [this] { logic_.viewLog(); });
        connect(clear, &QPushButton::clicked, this, [this] { logic_.clearLog(); });
    }

    bool onKillActive() override {
        // No verdict comes back, since either state of the box is valid and the page can always be
        // left.
        logic_.leave(auditing_->isChecked());
        return true;
    }
    ui::ApplyResult onApply() override { return logic_.apply(); }

  private:
    // Unlike the logic of the other two pages, this one needs no spin model, so it can be a plain
    // member built before the widgets.
    AuditLogic logic_;
    QCheckBox* auditing_;
};

}  // namespace

ui::PropertyPage* makeRulesPage(ControlCenterSession& session) {
    return new PasswordRulesPage(session);
}
ui::PropertyPage* makeKeySizePage(ControlCenterSession& session) {
    return new KeySizePage(session);
}
ui::PropertyPage* makeAuditPage(ControlCenterSession& session) {
    return new AuditPage(session);
}

}  // namespace osv::mirka

// Change Password (3103): the current user's own password.
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "control-center/change_password_page_logic.h"
#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "platform/ui/control_id.h"
#include "platform/ui/edit_rules.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/password_edit.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kMsgExtendedCharacter = 11353;
// The library takes at most 255 bytes of a password.
constexpr std::size_t kPasswordBytes = 255;

// onKillActive hands the three texts to the logic, and onApply passes none. Apply therefore works
// from what the last leave handed over, so the page has to be left before it is applied.
class ChangePasswordPage : public ui::PropertyPage {
  public:
    explicit ChangePasswordPage(ControlCenterSession& session)
        : ui::PropertyPage(kPageChangePassword, QString::fromStdString(loadString(kPageChangePassword))),
          logic_(session) {
        setHelp(kHelpProgram);
        auto* grid = new QGridLayout;
        // The edits are made before their labels because each label takes its edit as buddy.
        old_ = passwordEdit(kEditOldPassword);
        new_ = passwordEdit(kEditNewPassword);
        confirm_ = passwordEdit(kEditConfirmPassword);
        grid->addWidget(buddyLabel(this, "&Old Password:", old_), 0, 0);
        grid->addWidget(old_, 0, 1);
        grid->addWidget(buddyLabel(this, "&New Password:", new_), 1, 0);
        grid->addWidget(new_, 1, 1);
        grid->addWidget(buddyLabel(this, "Con&firm New Password:", confirm_), 2, 0);
        grid->addWidget(confirm_, 2, 1);
        grid->addWidget(buddyLabel(this, "Minimum password length:", nullptr), 3, 0);
        minLength_ = buddyLabel(this, "", nullptr, kTextMinLength);
        grid->addWidget(minLength_, 3, 1);
        rules_ = buddyLabel(this, "", nullptr, kTextPasswordRules);
        rules_->setWordWrap(true);
        auto* box = new QVBoxLayout(this);
        box->addLayout(grid);
        box->addWidget(rules_);
        box->addStretch();
        ui::setTabChain(this, {kEditOldPassword, kEditNewPassword, kEditConfirmPassword});
        old_->setFocus();
    }

    void onSetActive() override {
        // Both texts are asked for on every activation, so they can follow rules that changed
        // while another page was open.
        minLength_->setText(QString::fromStdString(logic_.minLengthText()));
        rules_->setText(QString::fromStdString(logic_.rulesText()));
    }

    bool onKillActive() override {
        const PageVerdict v = logic_.leave(old_->password(), new_->password(), confirm_->password());
        // The rejected fields are emptied before the verdict is shown, so they no longer hold
        // their text while a message is up.
        clear(v);
        return showVerdict(*this, v);
    }

    ui::ApplyResult onApply() override {
        ui::ApplyResult result{};
        const PageVerdict v = logic_.apply(result);
        clear(v);
        // The return value is not needed here: the outcome travels in the result that the logic
        // filled.
        showVerdict(*this, v);
        return result;
    }

    void onReset() override {
        // A password can sit in two places, the edits and the logic, and a reset has to clear
        // both.
        for (ui::PasswordEdit* e : {old_, new_, confirm_}) e->clearPassword();
        logic_.wipe();
    }

  private:
    // Asks logic_ about extended characters, so it may be called only once that member is built.
    ui::PasswordEdit* passwordEdit(std::uint32_t id) {
        auto* e = new ui::PasswordEdit(this, id);
        e->setMaxLength(static_cast<int>(kPasswordEditLimit));
        // The character limit need not keep the byte limit, because a character can take several
        // bytes: 128 characters of two bytes make 256, one too many.
        e->setMaxBytes(kPasswordBytes);
        if (logic_.restrictsExtendedCharacters()) {
            // Refused characters are reported as they are entered, not when the page is left.
            // Whether the filter is installed is settled when the page is built.
            e->setCharacterFilter(&ui::isAsciiCharacter);
            e->setOnRefused([](char32_t) { ShowMessageById(kMsgExtendedCharacter); });
        }
        // textEdited reports the user's typing and not text set by the program, so setting text
        // from code does not mark the page as changed.
        connect(e, &QLineEdit::textEdited, this, [this] { setModified(true); });
        return e;
    }

    void clear(const PageVerdict& v) {
        if (v.clearOld) old_->clearPassword();
        if (v.clearNew) new_->clearPassword();
        if (v.clearConfirm) confirm_->clearPassword();
    }

    ChangePasswordLogic logic_;
    ui::PasswordEdit* old_;
    ui::PasswordEdit* new_;
    ui::PasswordEdit* confirm_;
    QLabel* minLength_;
    QLabel* rules_;
};

}  // namespace

ui::PropertyPage* makeChangePasswordPage(ControlCenterSession& session) {
    return new ChangePasswordPage(session);
}

}  // namespace osv::mirka

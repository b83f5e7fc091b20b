// ScreenLock (3100) and Logon Message (3107).
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "control-center/logon_message_logic.h"
#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/screen_lock_logic.h"
#include "control-center/widgets/logon_message_edit.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "control-center/widgets/screen_lock_icon.h"
#include "platform/ui/control_id.h"
#include "platform/ui/drop_down_list.h"
#include "platform/ui/global_hot_key.h"
#include "platform/ui/hot_key_edit.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/up_down_edit.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kMsgExtendedCharacters = 11353;

// A page's title is stored under its dialog id, so the page constants passed here serve as string
// ids too.
QString pageTitle(std::uint32_t id) {
    return QString::fromStdString(loadString(id));
}

// Translates the platform's answer into the page logic's own enum, which lets ScreenLockLogic take
// the trial as a plain callback. NoDisplay leaves the switch and shares the final return with
// values outside the enum.
HotKeyTrial trialOnDisplay(std::uint16_t registryForm) {
    switch (ui::GlobalHotKey::trial(registryForm)) {
        case ui::HotKeyGrab::Registered:
            return HotKeyTrial::Free;
        case ui::HotKeyGrab::Taken:
            return HotKeyTrial::Taken;
        case ui::HotKeyGrab::NoDisplay:
            break;
    }
    return HotKeyTrial::NoDisplay;
}

QPushButton* button(QWidget* parent, const char* text, std::uint32_t id) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    ui::setControlId(b, id);
    b->setAutoDefault(false);
    return b;
}

// The page keeps the widgets and ScreenLockLogic keeps the decisions. A saver is identified by its
// row in the list, and the idle minutes travel through the model that idle_ and the logic share,
// which is why leave() receives only the row and the hot key.
class ScreenLockPage : public ui::PropertyPage {
  public:
    explicit ScreenLockPage(ControlCenterSession& session)
        : ui::PropertyPage(kPageScreenLock, pageTitle(kPageScreenLock)) {
        setHelp(kHelpProgram);
        setSheetLargeIcon(screenLockIcon());
        savers_ = new ui::DropDownList(this, kListSaver);
        settings_ = button(this, "Se&ttings...", kButtonSaverSettings);
        preview_ = button(this, "Pre&view", kButtonSaverPreview);
        idle_ = new ui::UpDownEdit(this, kEditIdleMinutes, kSpinIdleMinutes);
        // Three characters limit a decimal entry to 999.
        idle_->edit()->setMaxLength(3);
        auto* idleLabel =
            buddyLabel(this, "&Idle minutes before ScreenLock:", idle_->edit(), kTextIdleMinutes);
        auto* zero = buddyLabel(this, "(Zero disables automatic ScreenLock)", nullptr, kTextIdleZero);
        hotKey_ = new ui::HotKeyEdit(this, kHotKeyControl);

        auto* saverRow = new QHBoxLayout;
        saverRow->addWidget(savers_, 1);
        saverRow->addWidget(settings_);
        saverRow->addWidget(preview_);
        auto* idleRow = new QHBoxLayout;
        idleRow->addWidget(idleLabel);
        idleRow->addWidget(idle_);
        idleRow->addStretch();
        auto* box = new QVBoxLayout(this);
        box->addWidget(buddyLabel(this, "&Screen saver option:", savers_));
        box->addLayout(saverRow);
        box->addSpacing(12);
        box->addLayout(idleRow);
        box->addWidget(zero);
        box->addSpacing(12);
        box->addWidget(buddyLabel(this, "&Hotkeys for manual ScreenLock:", hotKey_));
        box->addWidget(hotKey_);
        box->addStretch();
        ui::setTabChain(
            this, {kListSaver, kButtonSaverSettings, kButtonSaverPreview, kEditIdleMinutes, kHotKeyControl});

        // The logic takes the model of idle_, so that widget has to exist first. open() comes
        // before the reads of the list lines and the saved values that fill the controls below.
        logic_ = std::make_unique<ScreenLockLogic>(session, idle_->model(), &trialOnDisplay);
        logic_->open();
        const std::vector<std::string> lines = logic_->listLines();
        // Rows must stay in the order of listLines(), because the handlers and onKillActive pass
        // the row number back to the logic as the saver's index.
        for (std::size_t i = 0; i < lines.size(); ++i)
            savers_->addEntry(lines[i], static_cast<std::intptr_t>(i));
        savers_->setCurrentIndex(logic_->savedSaverIndex());
        // Both buttons start disabled; the activated handler below switches them according to the
        // chosen row.
        settings_->setEnabled(false);
        preview_->setEnabled(false);
        idle_->syncEdit();
        // The list type is spelled out because the three pointers have different types, from which
        // a plain braced list could not deduce one.
        for (QWidget* w : std::initializer_list<QWidget*>{idle_, idleLabel, zero})
            w->setEnabled(logic_->idleEnabled());
        // The control uses its own form of the hot key, while trialOnDisplay is given the registry
        // form. The two must not be mixed.
        hotKey_->setHotKey(logic_->savedHotKeyControlForm());

        // activated fires only when the user picks an entry, even the one already current, so the
        // setCurrentIndex call above could not mark the page modified.
        connect(savers_, &QComboBox::activated, this, [this](int index) {
            settings_->setEnabled(ScreenLockLogic::saverButtonsEnabled(index));
            preview_->setEnabled(ScreenLockLogic::saverButtonsEnabled(index));
            setModified(true);
        });
        connect(settings_, &QPushButton::clicked, this,
                [this] { logic_->runSettings(savers_->currentIndex()); });
        connect(preview_, &QPushButton::clicked, this,
                [this] { logic_->runPreview(savers_->currentIndex()); });
        // textEdited reports the user's typing but not text set by code. Steps made with the
        // up-down part arrive through moved instead, so both signals are needed.
        connect(idle_->edit(), &QLineEdit::textEdited, this, [this] { setModified(true); });
        connect(idle_, &ui::UpDownEdit::moved, this, [this] { setModified(true); });
        connect(hotKey_, &ui::HotKeyEdit::hotKeyChanged, this, [this] { setModified(true); });
    }

    bool onKillActive() override {
        // leave() judges the input first; syncEdit() then brings the edit in line with the model
        // before a message is shown. The result is false when the verdict carries a message.
        const PageVerdict v = logic_->leave(savers_->currentIndex(), hotKey_->hotKey());
        idle_->syncEdit();
        return showVerdict(*this, v);
    }

    ui::ApplyResult onApply() override {
        PageVerdict v;
        const ui::ApplyResult r = logic_->apply(&v);
        // Only the verdict's focus is used here, and 0 leaves the focus where it is. The apply
        // result goes back unchanged.
        if (v.focus) focusAndSelect(v.focus);
        return r;
    }

  private:
    ui::DropDownList* savers_;
    QPushButton* settings_;
    QPushButton* preview_;
    ui::UpDownEdit* idle_;
    ui::HotKeyEdit* hotKey_;
    std::unique_ptr<ScreenLockLogic> logic_;
};

// The text runs from logic_.open() into the edit, from the edit to leave(), and is then applied by
// apply(). The document's modified flag records whether the user changed it.
class LogonMessagePage : public ui::PropertyPage {
  public:
    explicit LogonMessagePage(ControlCenterSession& session)
        : ui::PropertyPage(kPageLogonMessage, pageTitle(kPageLogonMessage)), logic_(session) {
        setHelp(kHelpProgram);
        edit_ = new CLogonMessageEdit(this);
        ui::setControlId(edit_, kEditLogonMessage);
        auto* label =
            buddyLabel(this, "Enter the &message to display at every logon", edit_, kTextLogonMessage);
        auto* box = new QVBoxLayout(this);
        box->addWidget(label);
        box->addWidget(edit_);
        box->addStretch();
        ui::setTabChain(this, {kEditLogonMessage});

        // The stored text goes in before textChanged is connected, so loading it cannot mark the
        // page modified.
        edit_->setProgramText(QString::fromStdString(logic_.open()));
        // The restriction matters only where editing is allowed, so a disabled edit gets neither
        // the filter nor the callback.
        if (!logic_.mayEdit()) {
            edit_->setEnabled(false);
            label->setEnabled(false);
        } else if (logic_.restrictsExtendedCharacters()) {
            edit_->setRestricted(true);
            edit_->setOnRestricted([] { ShowMessageById(kMsgExtendedCharacters); });
        }
        connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
            // textChanged also fires when an undo brings back the unmodified text. The check keeps
            // such a change from marking the page.
            if (edit_->document()->isModified()) setModified(true);
        });
    }

    bool onKillActive() override {
        // The edit judges changes as they are made, so leaving holds nobody back: the text and its
        // modified flag are handed over and the answer is true.
        logic_.leave(edit_->toPlainText().toStdString(), edit_->document()->isModified());
        return true;
    }

    ui::ApplyResult onApply() override {
        const ui::ApplyResult r = logic_.apply();
        // The flag is cleared only after success. After a failed apply it stays set, so the next
        // leave() still reports the text as changed.
        if (r == ui::ApplyResult::Ok) edit_->document()->setModified(false);
        return r;
    }

  private:
    LogonMessageLogic logic_;
    CLogonMessageEdit* edit_;
};

}  // namespace

ui::PropertyPage* makeScreenLockPage(ControlCenterSession& session) {
    // No parent is passed, so whoever receives the pointer has to give the page an owner.
    return new ScreenLockPage(session);
}
ui::PropertyPage* makeLogonMessagePage(ControlCenterSession& session) {
    return new LogonMessagePage(session);
}

}  // namespace osv::mirka

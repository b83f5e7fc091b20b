// File Protection (3101) and its dialogs: Quivane Folders (3131), Advanced
// (3132), Never Encrypted Files (3129) and Never Decrypt Applications (3130).
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "control-center/file_protection_logic.h"
#include "control-center/mirka_strings.h"
#include "control-center/never_list_logic.h"
#include "control-center/page_table.h"
#include "control-center/widgets/file_protection_dialogs.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "platform/ui/control_id.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/multi_select_list.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/up_down_edit.h"
#include "platform/win/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/qt/widget_window.h"
#include "security-library/protection/product_directory.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kHelpButton = ui::kSheetHelp;

QString text(std::uint32_t id) {
    return QString::fromStdString(loadString(id));
}

QPushButton* button(QWidget* parent, const char* label, std::uint32_t id) {
    auto* b = new QPushButton(QString::fromUtf8(label), parent);
    ui::setControlId(b, id);
    // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has the
    // focus. With this off, Enter goes to the button marked with setDefault, which is OK in these
    // dialogs.
    b->setAutoDefault(false);
    // Room for the caption in every style, plus a little air.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 32);
    return b;
}

// OK, Cancel (unless left out) and Help, in a row at the bottom.
QHBoxLayout* okCancelHelp(ui::Dialog* d, bool cancel = true) {
    auto* ok = button(d, "OK", win::kIdOk);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, d, &ui::Dialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    // Without Cancel the row keeps OK and Help, and nothing in it calls reject.
    if (cancel) {
        auto* c = button(d, "Cancel", win::kIdCancel);
        QObject::connect(c, &QPushButton::clicked, d, &ui::Dialog::reject);
        row->addWidget(c);
    }
    auto* help = button(d, "Help", kHelpButton);
    // Help leaves the dialog open and gives it no result.
    QObject::connect(help, &QPushButton::clicked, d, [d] { d->showScopeHelp(); });
    row->addWidget(help);
    return row;
}

// A button that is disabled while it has the focus hands the focus on.
void setEnabledKeepingFocus(QPushButton* b, bool on, QWidget* focusTo) {
    // This must be read before the button is disabled, because Qt moves the focus away from a
    // widget as it becomes disabled. The window's own focus widget is asked, so the answer also
    // holds while the window is not the active one.
    const bool hadFocus = b->window()->focusWidget() == b;
    b->setEnabled(on);
    if (!on && hadFocus) focusTo->setFocus();
}

// The dialog's layout: the list with a column of buttons to its right
// (stretched below them). The rows below the list go into what it returns.
QVBoxLayout* listBesideButtons(QWidget* dialog, QWidget* list, QVBoxLayout* side) {
    // The stretch goes in after the caller's buttons and pushes them to the top of the column.
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(side);
    auto* box = new QVBoxLayout(dialog);
    box->addLayout(top);
    return box;
}

// Shows the folders the driver reports and the count of pending ones. Refresh reads them again at
// once. Full Scan only starts the work: the driver gets the handle of endpoint_ and the Refresh
// command id, and its answer arrives later in proc, which reloads the list. OK just closes the
// dialog, as there is nothing here to save.
class QuivaneFoldersDialog : public ui::Dialog {
  public:
    QuivaneFoldersDialog(ProtectionDriver& driver, QWidget* parent)
        : ui::Dialog(kDialogQuivaneFolders, parent), driver_(driver) {
        setWindowTitle(text(kDialogQuivaneFolders));
        setHelp(kHelpProgram);
        list_ = new QListWidget(this);
        ui::setControlId(list_, kListQuivaneFolders);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        count_ = new QLabel(this);
        ui::setControlId(count_, kTextPendingCount);
        auto* refresh = button(this, "&Refresh", kButtonRefresh);
        auto* scan = button(this, "&Full Scan", kButtonFullScan);
        auto* ok = button(this, "OK", win::kIdOk);
        ok->setDefault(true);
        auto* help = button(this, "Help", kHelpButton);
        connect(ok, &QPushButton::clicked, this, &ui::Dialog::accept);
        connect(help, &QPushButton::clicked, this, [this] { showScopeHelp(); });
        connect(refresh, &QPushButton::clicked, this, [this] { load(); });
        connect(scan, &QPushButton::clicked, this, [this] {
            // The second argument is the command id that proc waits for, so the two must stay the
            // same.
            driver_.quivaneScan(static_cast<std::uint32_t>(endpoint_.handle()), kButtonRefresh);
        });
        auto* side = new QVBoxLayout;
        for (QWidget* w : std::initializer_list<QWidget*>{ok, refresh, scan, help}) side->addWidget(w);
        auto* box = listBesideButtons(this, list_, side);
        box->addWidget(count_);
        // The chain finds the controls by id, so it is set after all of them exist and have their
        // ids.
        ui::setTabChain(this,
                        {kListQuivaneFolders, win::kIdOk, kButtonRefresh, kButtonFullScan, kHelpButton});
        resize(520, 300);
        load();
    }

  private:
    // The driver's answer to Full Scan comes as the Refresh command.
    win::LResult proc(win::Hwnd, win::Msg msg, win::WParam w, win::LParam) {
        // The low word of the parameter holds the command id; the high word is masked off, so a
        // notification code there does not matter. Other messages are ignored.
        if (msg == win::kWmCommand && (w & 0xffff) == kButtonRefresh) load();
        return 0;
    }

    // Rebuilds the count and the list from a fresh listing. The old selection is not kept: the
    // first row becomes current, or none if the listing is empty.
    void load() {
        const FolderListing listing = listQuivaneFolders(driver_);
        count_->setText(QString::fromStdString(pendingCountText(listing.pending)));
        list_->clear();
        int widest = 100;
        const QFontMetrics m(list_->font());
        for (const FolderListLine& line : listing.lines) {
            const QString t = QString::fromStdString(line.text);
            list_->addItem(t);
            // Only folder lines widen the list; other lines may be cut off and scrolled. The
            // minimum width stays between 100 and 480 pixels: a widest folder of 300 gives 300,
            // one of 60 gives 100, and one of 700 gives 480 with a horizontal scroll bar.
            if (line.folder) widest = std::max(widest, m.horizontalAdvance(t));
        }
        list_->setMinimumWidth(std::min(widest, 480));
        if (list_->count() > 0) list_->setCurrentRow(0);
    }

    ProtectionDriver& driver_;
    QListWidget* list_;
    QLabel* count_;
    // A native window handle for this dialog, so that the driver has somewhere to send its answer.
    // Messages that reach it are passed to proc.
    win::qt::WidgetWindow endpoint_{
        this, "#32770",
        [this](win::Hwnd h, win::Msg m, win::WParam w, win::LParam l) { return proc(h, m, w, l); }};
};

// Edits one of two lists, chosen by kind. The lines and the rules live in logic_; the dialog
// passes each action to it and then calls fill to show the outcome. OK runs logic_.ok with the
// driver, while Cancel closes without that call. The right to change the list goes to logic_ as
// well, and the buttons follow what it allows.
class NeverListDialog : public ui::Dialog {
  public:
    NeverListDialog(NeverListLogic::Kind kind, bool mayChange, ProtectionDriver& driver, QWidget* parent)
        : ui::Dialog(kind == NeverListLogic::Kind::Encrypt ? kDialogNeverEncrypted : kDialogNeverDecrypt,
                     parent),
          kind_(kind),
          driver_(driver),
          logic_(kind, mayChange, kvx::productDirectory().value_or(std::string())) {
        const bool enc = kind == NeverListLogic::Kind::Encrypt;
        setWindowTitle(text(dialogId()));
        setHelp(kHelpProgram);
        list_ = new ui::MultiSelectList(this, enc ? kListNeverEncrypted : kListNeverDecrypt);
        add_ = button(this, "&Add...", enc ? kButtonAddNeverEncrypted : kButtonAddNeverDecrypt);
        remove_ = button(this, "&Remove", enc ? kButtonRemoveNeverEncrypted : kButtonRemoveNeverDecrypt);
        auto* side = new QVBoxLayout;
        side->addWidget(add_);
        side->addWidget(remove_);
        // Only the Encrypt list has defaults to restore. For the other kind restore_ stays null,
        // and fill and the tab chain leave it out.
        if (enc) {
            restore_ = button(this, "Restore &Defaults", kButtonRestoreDefaults);
            side->addWidget(restore_);
            connect(restore_, &QPushButton::clicked, this, [this] {
                logic_.restoreDefaults();
                fill(0);
            });
        }
        auto* box = listBesideButtons(this, list_, side);
        box->addLayout(okCancelHelp(this));
        std::vector<std::uint32_t> chain =
            enc ? std::vector<std::uint32_t>{kListNeverEncrypted, kButtonAddNeverEncrypted,
                                             kButtonRemoveNeverEncrypted}
                : std::vector<std::uint32_t>{kListNeverDecrypt, kButtonAddNeverDecrypt,
                                             kButtonRemoveNeverDecrypt};
        if (enc) chain.push_back(kButtonRestoreDefaults);
        for (std::uint32_t id : std::initializer_list<std::uint32_t>{win::kIdOk, win::kIdCancel, kHelpButton})
            chain.push_back(id);
        ui::setTabChain(this, chain);
        connect(add_, &QPushButton::clicked, this, [this] { addEntry(); });
        connect(remove_, &QPushButton::clicked, this, [this] {
            std::vector<std::size_t> picked;
            for (int i : list_->selectedIndices()) picked.push_back(static_cast<std::size_t>(i));
            logic_.remove(picked);
            // Selects the line that moved into the place of the first removed one, or the last
            // line if that place is gone. With five lines, removing index 1 selects 1 again;
            // removing index 4 leaves four lines and selects 3. When no line is left, size() - 1
            // wraps to the largest value, the minimum is the picked index, and the bounds check in
            // fill then selects nothing.
            fill(picked.empty() ? 0 : static_cast<int>(std::min(picked.front(), logic_.lines().size() - 1)));
        });
        resize(420, 320);
        // Loading comes last because fill needs the list and the buttons to exist.
        logic_.load();
        fill(0);
    }

    // Overrides the dialog's accept, which the OK button is connected to, so the list is handed
    // over before the dialog closes.
    void accept() override {
        logic_.ok(driver_);
        ui::Dialog::accept();
    }

  private:
    // Shows the state of logic_ from scratch and must follow every change to it. Each entry
    // carries its index in lines(), which is valid only until the next change. A select value
    // outside the list leaves the current row alone.
    void fill(int select) {
        list_->clear();
        for (std::size_t i = 0; i < logic_.lines().size(); ++i)
            list_->addEntry(logic_.lines()[i], static_cast<std::intptr_t>(i));
        if (select >= 0 && select < list_->count()) list_->setCurrentRow(select);
        // Enabling comes after the list is filled. A button that its own click has just disabled
        // passes the focus to the list, so keyboard users do not lose their place.
        setEnabledKeepingFocus(add_, logic_.addEnabled(), list_);
        setEnabledKeepingFocus(remove_, logic_.removeEnabled(), list_);
        if (restore_) setEnabledKeepingFocus(restore_, logic_.restoreEnabled(), list_);
    }

    void addEntry() {
        ui::FileDialogRequest r;
        r.kind = ui::FileDialogRequest::Kind::Open;
        if (kind_ == NeverListLogic::Kind::Encrypt) {
            r.title = loadString(kStrAddNeverEncryptedTitle);
            r.filter = loadString(kStrAllFilesFilter) + "|*.*||";
            r.proposedName = "*.*";
            // The chosen name need not exist, so the proposed pattern itself can be returned as an
            // entry.
            r.mustExist = false;
        } else {
            // Programs here carry no ".exe": every file is offered.
            r.title = loadString(kStrAddNeverDecryptTitle);
            r.filter = loadString(kStrApplicationsFilter) + "|*||";
            r.mustExist = true;
        }
        const std::optional<std::string> path = ui::runFileDialog(r);
        // Without a path, as after a cancelled dialog, the list stays as it was.
        if (!path) return;
        std::size_t at = 0;
        const NeverListAdd added = logic_.add(*path, &at);
        // logic_ decides whether the path becomes an entry and reports its position in at. With
        // any other result nothing has to be redrawn.
        if (added == NeverListAdd::Added) {
            fill(static_cast<int>(at));
            list_->clearSelection();
            list_->setCurrentRow(static_cast<int>(at));
        }
    }

    NeverListLogic::Kind kind_;
    ProtectionDriver& driver_;
    NeverListLogic logic_;
    ui::MultiSelectList* list_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* restore_ = nullptr;
};

// Edits the delay and leads to the two lists. The caller reads the new delay from accepted() after
// the dialog has closed; nothing is applied here. The list dialogs finish their own work on their
// own OK, so a Cancel here does not take back what was done in them.
class AdvancedDialog : public ui::Dialog {
  public:
    AdvancedDialog(std::uint32_t delay, bool mayChange, ProtectionDriver& driver, QWidget* parent)
        : ui::Dialog(kDialogAdvanced, parent), delay_(delay), mayChange_(mayChange), driver_(driver) {
        setWindowTitle(text(kDialogAdvanced));
        setHelp(kHelpProgram);
        spin_ = new ui::UpDownEdit(this, kEditDelay, kSpinDelay);
        // Three characters allow nothing above 999 to be typed.
        spin_->edit()->setMaxLength(3);
        auto* label = buddyLabel(this, "&Time in seconds before files are re-encrypted.", spin_->edit());
        auto* never = button(this, "&Never Encrypted Files...", kButtonNeverEncrypted);
        auto* decrypt = button(this, "Never Decrypt &Applications...", kButtonNeverDecrypt);
        auto* row = new QHBoxLayout;
        row->addWidget(spin_);
        row->addWidget(label, 1);
        auto* box = new QVBoxLayout(this);
        box->addLayout(row);
        box->addWidget(never);
        box->addWidget(decrypt);
        box->addLayout(okCancelHelp(this));
        ui::setTabChain(this, {kEditDelay, kButtonNeverEncrypted, kButtonNeverDecrypt, win::kIdOk,
                               win::kIdCancel, kHelpButton});
        // The delay goes into the spin's model first; syncEdit then brings the edit field in line
        // with it.
        openDelaySpin(spin_->model(), delay);
        spin_->syncEdit();
        connect(never, &QPushButton::clicked, this, [this] {
            NeverListDialog(NeverListLogic::Kind::Encrypt, mayChange_, driver_, this).runModal();
        });
        connect(decrypt, &QPushButton::clicked, this, [this] {
            NeverListDialog(NeverListLogic::Kind::Decrypt, mayChange_, driver_, this).runModal();
        });
    }

    // Empty until OK has passed the check with a value to take over.
    std::optional<std::uint32_t> accepted() const { return accepted_; }

    void accept() override {
        // There are three outcomes. A message keeps the dialog open and puts the focus on the
        // control the verdict names. An accepted value closes it as OK. No message and no value
        // closes it as Cancel, so the page is not marked as modified. The edit is synced in each
        // case, so it shows the model that was judged.
        const DelayVerdict v = judgeDelay(spin_->model(), delay_);
        spin_->syncEdit();
        if (v.verdict.message) {
            ShowMessageById(v.verdict.message);
            focusAndSelect(v.verdict.focus);
            return;
        }
        accepted_ = v.accepted;
        if (accepted_)
            ui::Dialog::accept();
        else
            ui::Dialog::reject();
    }

  private:
    std::uint32_t delay_;
    bool mayChange_;
    ProtectionDriver& driver_;
    ui::UpDownEdit* spin_;
    std::optional<std::uint32_t> accepted_;
};

// The page's delay_ is a working copy: read when the page is made, replaced by the Advanced dialog
// and applied in onApply. If 30 was read and Advanced returns 60, delay_ becomes 60 and the page
// counts as modified; opening Advanced again shows 60, though nothing is applied until onApply
// runs.
class FileProtectionPage : public ui::PropertyPage {
  public:
    explicit FileProtectionPage(ControlCenterSession& session)
        : ui::PropertyPage(kPageFileProtection, text(kPageFileProtection)),
          session_(session),
          driver_(protectionDriver()),
          delay_(readReencryptionDelay()) {
        setHelp(kHelpProgram);
        auto* explorer = button(this, "&Launch Explorer...", kButtonLaunchExplorer);
        auto* folders = button(this, "&Quivane Folders...", kButtonQuivaneFolders);
        auto* advanced = button(this, "A&dvanced...", kButtonAdvanced);
        auto* box = new QVBoxLayout(this);
        // Each button has a row of its own with a stretch behind it, which keeps it at the left
        // and stops it from filling the width of the page.
        for (QPushButton* b : {explorer, folders, advanced}) {
            auto* row = new QHBoxLayout;
            row->addWidget(b);
            row->addStretch();
            box->addLayout(row);
        }
        box->addStretch();
        ui::setTabChain(this, {kButtonLaunchExplorer, kButtonQuivaneFolders, kButtonAdvanced});
        connect(explorer, &QPushButton::clicked, this, [] { launchFileManager(); });
        connect(folders, &QPushButton::clicked, this,
                [this] { QuivaneFoldersDialog(driver_, this).runModal(); });
        connect(advanced, &QPushButton::clicked, this, [this] {
            AdvancedDialog d(delay_, mayChangeLists(), driver_, this);
            if (d.runModal() == win::kIdOk && d.accepted()) {
                delay_ = *d.accepted();
                setModified(true);
            }
        });
    }

    ui::ApplyResult onApply() override {
        // Applies whatever delay_ holds, without comparing it to the value read at the start.
        applyReencryptionDelay(delay_, driver_);
        return ui::ApplyResult::Ok;
    }

  private:
    // Users of other classes can still open the lists, but their dialogs are told that no change
    // is allowed.
    bool mayChangeLists() const {
        const std::uint16_t c = session_.user().userClass;
        return c == kSuperUserClass || c == kPrimaryUserClass;
    }

    ControlCenterSession& session_;
    ProtectionDriver& driver_;
    std::uint32_t delay_;
};

}  // namespace

// The client is made on the first call and shared by the page and its dialogs, which keep
// references to it. A client once made is never replaced, so those references stay good until the
// program ends.
ProtectionDriver& protectionDriver() {
    static std::unique_ptr<ProtectionDriver> driver = makeDriverClient();
    return driver ? *driver : *(driver = makeDriverClient());
}

// The page is created without a parent, so its ownership passes on with the pointer.
ui::PropertyPage* makeFileProtectionPage(ControlCenterSession& session) {
    return new FileProtectionPage(session);
}

}  // namespace osv::mirka

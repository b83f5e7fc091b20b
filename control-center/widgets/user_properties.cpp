/*
 * Shows the properties of one user in a modal sheet and collects what was changed. Each page fills
 * its controls from the node when it is made; on OK the editing pages write their values into one
 * shared UserEdit, and runUserProperties hands that to applyUserEdit. The node is therefore not
 * touched while the sheet is open, and leaving it other than by OK drops the edit. The pages keep
 * references to the session, the node or the edit, so these must outlive the sheet. A key-chain
 * user gets the public key page alone, with nothing to write back.
 */
#include "control-center/widgets/user_properties.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <vector>

#include "control-center/message_box_prompts.h"
#include "control-center/mirka_strings.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "control-center/widgets/user_dialogs.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/up_down_edit.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kStrPropertiesCaption = 11205;
constexpr std::uint32_t kStrNoPublicKey = 11209;

// A page of the properties sheet: its id, its title and help.
class UserSheetPage : public ui::PropertyPage {
  public:
    UserSheetPage(std::uint32_t id, const char* title) : ui::PropertyPage(id, QString::fromUtf8(title)) {
        setHelp(kHelpProgram);
    }
};

// New Password (4021) of both General pages: hidden for a user of the
// current user's own type, off for an imported user (the library refuses to
// set it). The password chosen waits in `chosen` for OK.
QPushButton* newPasswordButton(QWidget* page, ControlCenterSession& session, const UserNode& node,
                               std::optional<win::SecureString>& chosen) {
    // Null tells the caller that there is no button: it must test before adding it to a layout,
    // and chainOf() leaves it out of the tab chain.
    if (session.user().userClass == node.user.userClass) return nullptr;
    QPushButton* change = makeButton(page, "&New Password...", kButtonNewPassword);
    change->setEnabled(newPasswordAllowed(node));
    // Its own width, not the row's: room for the caption and the frame.
    change->setMinimumWidth(change->fontMetrics().horizontalAdvance(change->text()) + 24);
    // `chosen` is held by reference, so it must live as long as the page; both callers pass a
    // member of the page itself. With the page as context, the connection ends when the page does.
    QObject::connect(change, &QPushButton::clicked, page, [page, &session, &chosen] {
        // When the dialog gives no password, one chosen earlier stays in place.
        if (auto password = runNewUserPassword(page, session.loaded().caseSensitive != 0))
            chosen = std::move(password);
    });
    return change;
}

QCheckBox* disableBox(QWidget* page, const UserNode& node) {
    auto* box = new QCheckBox("&Disable user", page);
    ui::setControlId(box, kCheckUserDisabled);
    box->setChecked(node.user.disabled != 0);
    return box;
}

ui::LimitedEdit* nameEdit(QWidget* page, const UserNode& node) {
    auto* name = new ui::LimitedEdit(page, kEditUserName);
    name->setMaxLength(99);
    name->setProgramText(node.name());
    return name;
}

// The ids in the order given, those of controls that were not made left out.
std::vector<std::uint32_t> chainOf(std::initializer_list<std::pair<std::uint32_t, const void*>> controls) {
    // The pointers are only tested for null, which is why void pointers will do for widgets of
    // different types. For a primary user the disable box is null, so the chain is name,
    // description and, if made, New Password.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, control] : controls)
        if (control) ids.push_back(id);
    return ids;
}

// General (3113): name, description, the disable box of a secondary user,
// New Password.
class GeneralPage : public UserSheetPage {
  public:
    GeneralPage(ControlCenterSession& session, UserNode& node, UserEdit& edit)
        : UserSheetPage(kPageUserGeneral, "General"), session_(session), node_(node), edit_(edit) {
        name_ = nameEdit(this, node);
        // A user of the current user's own type keeps the name.
        name_->setReadOnly(session.user().userClass == node.user.userClass);
        description_ = new ui::LimitedEdit(this, kEditUserDescription);
        description_->setMaxLength(60);
        // The description may fill its field with no closing zero, so the length is bounded by the
        // field's size rather than left to a search for the zero.
        description_->setProgramText(
            std::string(node.user.description, strnlen(node.user.description, sizeof node.user.description)));
        auto* form = new QFormLayout;
        form->addRow(buddyLabel(this, "User &ID:", name_), name_);
        form->addRow(buddyLabel(this, "D&escription:", description_), description_);
        auto* box = new QVBoxLayout(this);
        box->addLayout(form);
        // For other classes disabled_ stays null, and onApply() then leaves the edit's disabled
        // value alone.
        if (node.user.userClass == kSecondaryUserClass) {
            disabled_ = disableBox(this, node);
            box->addWidget(disabled_);
        }
        QPushButton* change = newPasswordButton(this, session, node, password_);
        if (change) box->addWidget(change, 0, Qt::AlignLeft);
        box->addStretch(1);
        ui::setTabChain(this, chainOf({{kEditUserName, name_},
                                       {kEditUserDescription, description_},
                                       {kCheckUserDisabled, disabled_},
                                       {kButtonNewPassword, change}}));
    }

    // Tells the user what is wrong with the name and puts the focus back on it. The trimmed name
    // is dropped here; onApply() works it out again.
    bool onKillActive() override {
        std::string trimmed;
        if (const std::uint32_t message = checkName(trimmed)) {
            ShowMessageById(message);
            focusAndSelect(kEditUserName);
            return false;
        }
        return true;
    }

    ui::ApplyResult onApply() override {
        std::string trimmed;
        // Checked again, this time without a message, and before anything is stored, so a refused
        // name leaves the edit as it was.
        if (checkName(trimmed) != 0) return ui::ApplyResult::Invalid;
        // For a read-only name checkName() returns 0 without filling `trimmed`. Without this test
        // an empty name would go into the edit.
        if (!name_->isReadOnly()) edit_.name = trimmed;
        edit_.description = description_->textUtf8();
        if (disabled_) edit_.disabled = disabled_->isChecked();
        if (password_) edit_.newPassword = std::move(password_);
        return ui::ApplyResult::Ok;
    }

  private:
    // Returns 0 when the name may stand, else the id of the message to show. A read-only name is
    // not checked, since it cannot have been changed here.
    std::uint32_t checkName(std::string& trimmed) {
        if (name_->isReadOnly()) return 0;
        return checkRename(session_.users, node_, name_->textUtf8(), trimmed);
    }

    ControlCenterSession& session_;
    UserNode& node_;
    UserEdit& edit_;
    ui::LimitedEdit* name_;
    ui::LimitedEdit* description_;
    QCheckBox* disabled_ = nullptr;
    // Set through the reference given to newPasswordButton(). While it is empty, onApply() leaves
    // the edit's password alone.
    std::optional<win::SecureString> password_;
};

// Guest General (3116): the name read-only, the disable box, the logons
// remaining (spin 0-999), New Password.
class GuestGeneralPage : public UserSheetPage {
  public:
    GuestGeneralPage(ControlCenterSession& session, UserNode& node, UserEdit& edit)
        : UserSheetPage(kPageGuestGeneral, "General"), edit_(edit) {
        auto* name = nameEdit(this, node);
        name->setReadOnly(true);
        disabled_ = disableBox(this, node);
        logons_ = new ui::UpDownEdit(this, kEditGuestLogons, kSpinGuestLogons);
        logons_->setRange(0, kGuestLogonsHighest);
        // Room for one digit more than the range, so that a value too large
        // is typed and refused rather than cut.
        logons_->edit()->setMaxLength(4);
        logons_->setPosition(node.user.guestLogonsLeft);
        auto* form = new QFormLayout;
        form->addRow(buddyLabel(this, "User &ID:", name), name);
        form->addRow(disabled_);
        form->addRow(buddyLabel(this, "&Logons remaining:", logons_->edit()), logons_);
        auto* box = new QVBoxLayout(this);
        box->addLayout(form);
        QPushButton* change = newPasswordButton(this, session, node, password_);
        if (change) box->addWidget(change, 0, Qt::AlignLeft);
        box->addStretch(1);
        // The logons entry pairs the id of the inner edit with the whole spin control, whose
        // pointer only shows that it was made.
        ui::setTabChain(this, chainOf({{kEditUserName, name},
                                       {kCheckUserDisabled, disabled_},
                                       {kEditGuestLogons, logons_},
                                       {kButtonNewPassword, change}}));
    }

    bool onKillActive() override {
        if (const std::uint32_t message = checkGuestLogons(typedLogons())) {
            ShowMessageById(message);
            focusAndSelect(kEditGuestLogons);
            return false;
        }
        return true;
    }

    ui::ApplyResult onApply() override {
        const long logons = typedLogons();
        // The check must come before the value is cut to 16 bits: the -1 that stands for text that
        // is no number would otherwise be stored as 65535.
        if (checkGuestLogons(logons) != 0) return ui::ApplyResult::Invalid;
        edit_.disabled = disabled_->isChecked();
        edit_.guestLogons = static_cast<std::uint16_t>(logons);
        if (password_) edit_.newPassword = std::move(password_);
        return ui::ApplyResult::Ok;
    }

  private:
    // The number in the edit; -1 (out of range) when it is not one.
    long typedLogons() const {
        // Reads the typed text and not the spin position, so a value beyond the range reaches the
        // check as typed: "1000" gives 1000, " 12 " gives 12, and an empty edit gives -1.
        bool ok = false;
        const long value = logons_->edit()->text().trimmed().toLong(&ok);
        return ok ? value : -1;
    }

    UserEdit& edit_;
    QCheckBox* disabled_;
    ui::UpDownEdit* logons_;
    std::optional<win::SecureString> password_;
};

// Public Key (3114): the key as base64 text and its size; a created user has
// no key yet (11209).
class PublicKeyPage : public UserSheetPage {
  public:
    PublicKeyPage(ControlCenterSession& session, const UserNode& node)
        : UserSheetPage(kPageUserPublicKey, "Public Key") {
        auto* key = new QPlainTextEdit(this);
        ui::setControlId(key, kEditPublicKey);
        key->setReadOnly(true);
        // There are three outcomes: no value leaves the box blank, an empty value shows the text
        // for a missing key, and bytes are shown as base64, where 01 02 03 reads "AQID".
        const auto der = publicKeyOf(session.library(), node);
        if (der && !der->empty()) {
            const QByteArray bytes(reinterpret_cast<const char*>(der->data()),
                                   static_cast<qsizetype>(der->size()));
            key->setPlainText(QString::fromLatin1(bytes.toBase64()));
        } else if (der) {
            key->setPlainText(mirkaText(kStrNoPublicKey));
        }
        auto* size =
            new QLabel(node.user.keySize ? QString::number(node.user.keySize) + " bits" : QString(), this);
        ui::setControlId(size, kTextKeySize);
        auto* form = new QFormLayout(this);
        form->addRow(buddyLabel(this, "Public &Key:", key), key);
        form->addRow(new QLabel("Key size:", this), size);
        ui::setTabChain(this, {kEditPublicKey});
    }
};

// Rights (3115): one box per right bit of a primary user.
class RightsPage : public UserSheetPage {
  public:
    RightsPage(const UserNode& node, UserEdit& edit)
        : UserSheetPage(kPageUserRights, "Rights"), rights_(node.user.rights), edit_(edit) {
        // The place of a caption is the number of its right bit: the first is 0x01, "Manage users"
        // is 0x20. Moving one changes which right its box grants, and a new one goes at the place
        // of its bit.
        static const char* const kCaptions[] = {
            "&Clear audit log",
            "Change logon &message",
            "Change ScreenLock &timeout",
            "Change &password rules",
            "&Remove Ostrival",
            "Manage &users",
            "Change encryption &key length",
            "Change &BootLock setting",
        };
        auto* box = new QVBoxLayout(this);
        box->addWidget(new QLabel("The Primary User is allowed to:", this));
        std::vector<std::uint32_t> chain;
        for (std::uint32_t i = 0; i < std::size(kCaptions); ++i) {
            auto* check = new QCheckBox(QString::fromUtf8(kCaptions[i]), this);
            // The boxes take consecutive ids from kCheckFirstRight on, so the ids after it must
            // stay free for as many boxes as there are captions.
            ui::setControlId(check, kCheckFirstRight + i);
            // Rights of 0x21, for example, tick "Clear audit log" and "Manage users".
            check->setChecked((node.user.rights & (1u << i)) != 0);
            box->addWidget(check);
            boxes_.push_back(check);
            chain.push_back(kCheckFirstRight + i);
        }
        box->addStretch(1);
        ui::setTabChain(this, chain);
    }

    ui::ApplyResult onApply() override {
        // Bits outside kAllRights are carried over from when the page was made; the rest start at
        // zero and come back only from ticked boxes. A box's bit must lie within kAllRights, or
        // clearing the box would not take the right away.
        std::uint32_t bits = rights_ & ~kAllRights;
        for (std::size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i]->isChecked()) bits |= 1u << i;
        edit_.rights = bits;
        return ui::ApplyResult::Ok;
    }

  private:
    // The rights as they stood when the page was made, kept for the bits that onApply() carries
    // over.
    std::uint32_t rights_;
    UserEdit& edit_;
    std::vector<QCheckBox*> boxes_;
};

QString sheetTitle(const UserNode& node) {
    // The name follows the caption directly, so any space between them has to be in the string
    // itself.
    return mirkaText(kStrPropertiesCaption) + QString::fromStdString(node.name());
}

}  // namespace

bool runUserProperties(QWidget* parent, ControlCenterSession& session, UserNode& node) {
    // Declared before the sheet so that it is destroyed after it; the pages write into it by
    // reference.
    UserEdit edit;
    ui::PropertySheet sheet(sheetTitle(node), parent, /*withApply=*/false);
    sheet.setHelp(kHelpProgram);
    // A guest gets a single page, with neither a public key nor rights. The Rights page is added
    // only when a super user looks at a primary user.
    if (node.user.userClass == kGuestUserClass) {
        sheet.addPage(new GuestGeneralPage(session, node, edit));
    } else {
        sheet.addPage(new GeneralPage(session, node, edit));
        sheet.addPage(new PublicKeyPage(session, node));
        if (node.user.userClass == kPrimaryUserClass && session.user().userClass == kSuperUserClass)
            sheet.addPage(new RightsPage(node, edit));
    }
    if (sheet.runModal() != win::kIdOk) return false;
    // The caller marks the user list as changed only when this is true, so the answer of
    // applyUserEdit() is passed on rather than a plain true.
    return applyUserEdit(node, edit);
}

void runKeyChainProperties(QWidget* parent, ControlCenterSession& session, const UserNode& node) {
    ui::PropertySheet sheet(sheetTitle(node), parent, /*withApply=*/false);
    sheet.setHelp(kHelpProgram);
    sheet.addPage(new PublicKeyPage(session, node));
    // The result is ignored: the page only shows the key, and OK and Cancel come to the same.
    sheet.runModal();
}

}  // namespace osv::mirka

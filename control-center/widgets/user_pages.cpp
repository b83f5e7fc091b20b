// User Management (3105) and Key Chain (3104): two views of the one user
// list the session keeps. Changes are only marked in the list; the sheet's
// Apply hands them to the library.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <fstream>
#include <functional>
#include <iterator>

#include "control-center/change_password_page_logic.h"
#include "control-center/message_box_prompts.h"
#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/user_download.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "platform/ui/control_id.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/password_edit.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kDialogCreateUser = 3110;
constexpr std::uint32_t kEditNewUserName = 4009;
constexpr std::uint32_t kEditNewUserDescription = 4010;
constexpr std::uint32_t kEditNewUserPassword = 4011;
constexpr std::uint32_t kEditNewUserConfirm = 4012;
constexpr std::uint32_t kDialogDownload = 3112;
constexpr std::uint32_t kListDownload = 4013;
constexpr std::uint32_t kDialogAddUser = 3118;
constexpr std::uint32_t kDialogAddUserNoDownload = 3119;
constexpr std::uint32_t kDialogAddKeyChainUser = 3120;
constexpr std::uint32_t kButtonAddDownload = 4007;
constexpr std::uint32_t kButtonAddCreate = 4006;
constexpr std::uint32_t kButtonAddImport = 4008;
constexpr std::uint32_t kDialogNewUserPassword = 3117;
constexpr std::uint32_t kEditUserNewPassword = 4033;
constexpr std::uint32_t kEditUserConfirmPassword = 4034;
constexpr std::uint32_t kButtonNewPassword = 4021;
constexpr std::uint32_t kDialogPublicKey = 3114;
constexpr std::uint32_t kEditPublicKey = 4017;
constexpr std::uint32_t kLabelKeySize = 4153;
constexpr std::uint32_t kStrNoPublicKey = 11209;
constexpr std::uint32_t kStrImportUser = 11215;
constexpr std::uint32_t kStrExportUser = 11216;
constexpr std::uint32_t kStrExportedUser = 11217;
constexpr std::uint32_t kMsgImportOpen = 11339;
constexpr std::uint32_t kMsgImportRead = 11340;

QString text(std::uint32_t id) {
    return QString::fromStdString(loadString(id));
}

QPushButton* button(QWidget* parent, const char* label, std::uint32_t id) {
    auto* b = new QPushButton(QString::fromUtf8(label), parent);
    ui::setControlId(b, id);
    b->setAutoDefault(false);
    return b;
}

// Create User (3110): OK only while name, password and confirmation are
// filled; the checks are the list's.
UserNode* runCreateUser(QWidget* parent, ControlCenterSession& session, std::uint16_t userClass) {
    QDialog dialog(parent);
    dialog.setObjectName(QString::number(kDialogCreateUser));
    dialog.setWindowTitle("Create User");
    auto* name = new ui::LimitedEdit(&dialog, kEditNewUserName);
    name->setMaxLength(99);
    auto* description = new ui::LimitedEdit(&dialog, kEditNewUserDescription);
    description->setMaxLength(60);
    auto* password = new ui::PasswordEdit(&dialog, kEditNewUserPassword);
    password->setMaxLength(99);
    auto* confirm = new ui::PasswordEdit(&dialog, kEditNewUserConfirm);
    confirm->setMaxLength(99);
    auto* form = new QFormLayout;
    form->addRow(buddyLabel(&dialog, "&Name:", name), name);
    form->addRow(buddyLabel(&dialog, "&Description:", description), description);
    form->addRow(buddyLabel(&dialog, "&Temporary Password:", password), password);
    form->addRow(buddyLabel(&dialog, "&Confirm Password:", confirm), confirm);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ui::setControlId(ok, 1);
    ui::setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    auto* box = new QVBoxLayout(&dialog);
    box->addLayout(form);
    box->addWidget(buttons);
    ui::setTabChain(&dialog, {kEditNewUserName, kEditNewUserDescription, kEditNewUserPassword,
                              kEditNewUserConfirm, 1, 2});
    const auto refresh = [&] {
        ok->setEnabled(!name->text().isEmpty() && !password->text().isEmpty() && !confirm->text().isEmpty());
    };
    refresh();
    for (QLineEdit* e : std::initializer_list<QLineEdit*>{name, password, confirm})
        QObject::connect(e, &QLineEdit::textChanged, &dialog, refresh);
    UserNode* created = nullptr;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        MessageBoxPrompts prompts;
        const bool caseSensitive = session.loaded().caseSensitive != 0;
        created = session.users.create(name->text().toStdString(), description->text().toStdString(),
                                       password->password(), confirm->password(), userClass, caseSensitive,
                                       prompts);
        if (created) {
            dialog.accept();
            return;
        }
        password->clear();
        confirm->clear();
    });
    dialog.exec();
    return created;
}

// Download User from Network (3112): the names the enterprise database
// offers; OK or a double click reads the chosen one and adds it. A failure
// keeps the dialog open.
UserNode* runDownload(QWidget* parent, ControlCenterSession& session, const std::string& database,
                      const ImportTarget& target) {
    MessageBoxPrompts prompts;
    const auto library = loadUserDatabase();
    std::optional<std::vector<std::string>> ids;
    if (library) ids = library->userIds(database, !target.keyChain);
    if (!ids) {
        prompts.message(kMsgConsoleDatabase);
        return nullptr;
    }
    QDialog dialog(parent);
    dialog.setObjectName(QString::number(kDialogDownload));
    dialog.setWindowTitle("Download User from Network");
    auto* list = new QListWidget(&dialog);
    ui::setControlId(list, kListDownload);
    for (const std::string& id : *ids) list->addItem(QString::fromStdString(id));
    if (list->count() > 0) list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    ui::setControlId(buttons->button(QDialogButtonBox::Ok), 1);
    ui::setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    auto* box = new QVBoxLayout(&dialog);
    box->addWidget(list);
    box->addWidget(buttons);
    ui::setTabChain(&dialog, {kListDownload, 1, 2});
    UserNode* added = nullptr;
    const auto take = [&] {
        const int row = list->currentRow();
        if (row < 0 || static_cast<std::size_t>(row) >= ids->size()) return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        added = downloadUser(session.users, *library, database, (*ids)[static_cast<std::size_t>(row)], target,
                             prompts);
        QApplication::restoreOverrideCursor();
        if (added) dialog.accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, take);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, take);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.exec();
    return added;
}

// Add User (3118 with Download, 3119 without, 3120 for the key chain): each
// button runs its way of adding, and the dialog closes once a user was added.
struct AddWays {
    std::function<UserNode*()> download;  // empty: not offered
    std::function<UserNode*()> create;    // empty: not offered
    std::function<UserNode*()> import;
};

UserNode* runAddUser(QWidget* parent, std::uint32_t dialogId, const AddWays& ways) {
    QDialog dialog(parent);
    dialog.setObjectName(QString::number(dialogId));
    dialog.setWindowTitle("Add User");
    auto* box = new QVBoxLayout(&dialog);
    UserNode* added = nullptr;
    std::vector<std::uint32_t> chain;
    const auto way = [&](const char* label, std::uint32_t id, const std::function<UserNode*()>& run) {
        if (!run) return;
        QPushButton* b = button(&dialog, label, id);
        box->addWidget(b);
        chain.push_back(id);
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &added, run] {
            added = run();
            if (added) dialog.accept();
        });
    };
    way("&Download", kButtonAddDownload, ways.download);
    way("&Create", kButtonAddCreate, ways.create);
    way("&Import", kButtonAddImport, ways.import);
    QPushButton* cancel = button(&dialog, "Cancel", 2);
    box->addWidget(cancel);
    chain.push_back(2);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    ui::setTabChain(&dialog, chain);
    dialog.exec();
    return added;
}

// New User Password (3117): OK only while both edits are filled; a
// mismatch empties both. The password, or nothing after Cancel.
std::optional<win::SecureString> runNewUserPassword(QWidget* parent, bool caseSensitive) {
    QDialog dialog(parent);
    dialog.setObjectName(QString::number(kDialogNewUserPassword));
    dialog.setWindowTitle("New User Password");
    auto* password = new ui::PasswordEdit(&dialog, kEditUserNewPassword);
    password->setMaxLength(99);
    auto* confirm = new ui::PasswordEdit(&dialog, kEditUserConfirmPassword);
    confirm->setMaxLength(99);
    auto* form = new QFormLayout;
    form->addRow(buddyLabel(&dialog, "&New Password:", password), password);
    form->addRow(buddyLabel(&dialog, "&Confirm Password:", confirm), confirm);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ui::setControlId(ok, 1);
    ui::setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    auto* box = new QVBoxLayout(&dialog);
    box->addLayout(form);
    box->addWidget(buttons);
    ui::setTabChain(&dialog, {kEditUserNewPassword, kEditUserConfirmPassword, 1, 2});
    const auto refresh = [&] { ok->setEnabled(!password->text().isEmpty() && !confirm->text().isEmpty()); };
    refresh();
    QObject::connect(password, &QLineEdit::textChanged, &dialog, refresh);
    QObject::connect(confirm, &QLineEdit::textChanged, &dialog, refresh);
    std::optional<win::SecureString> chosen;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        win::SecureString first = password->password();
        if (!ChangePasswordLogic::passwordsMatch(first, confirm->password(), caseSensitive)) {
            MessageBoxPrompts().message(kMsgPasswordsDiffer);
            password->clear();
            confirm->clear();
            password->setFocus();
            return;
        }
        chosen = std::move(first);
        dialog.accept();
    });
    dialog.exec();
    return chosen;
}

// The Public Key rows: the key as base64 text (4017, read-only) and its
// size (4153); a created user has no key yet (11209).
void addPublicKeyRows(QWidget* dialog, QFormLayout* form, ControlCenterSession& session,
                      const UserNode& node) {
    auto* key = new QPlainTextEdit(dialog);
    ui::setControlId(key, kEditPublicKey);
    key->setReadOnly(true);
    const auto der = publicKeyOf(session.library(), node);
    if (der && !der->empty()) {
        const QByteArray bytes(reinterpret_cast<const char*>(der->data()),
                               static_cast<qsizetype>(der->size()));
        key->setPlainText(QString::fromLatin1(bytes.toBase64()));
    } else if (der) {
        key->setPlainText(text(kStrNoPublicKey));
    }
    form->addRow(buddyLabel(dialog, "Public &Key:", key), key);
    auto* size =
        new QLabel(node.user.keySize ? QString::number(node.user.keySize) + " bits" : QString(), dialog);
    ui::setControlId(size, kLabelKeySize);
    form->addRow(new QLabel("Key size:", dialog), size);
}

// A key-chain user's properties: the Public Key page only.
void runKeyChainProperties(QWidget* parent, ControlCenterSession& session, const UserNode& node) {
    QDialog dialog(parent);
    dialog.setObjectName(QString::number(kDialogPublicKey));
    dialog.setWindowTitle(text(11205) + QString::fromStdString(node.name()));
    auto* form = new QFormLayout;
    addPublicKeyRows(&dialog, form, session, node);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    ui::setControlId(buttons->button(QDialogButtonBox::Ok), 1);
    ui::setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    auto* box = new QVBoxLayout(&dialog);
    box->addLayout(form);
    box->addWidget(buttons);
    ui::setTabChain(&dialog, {kEditPublicKey, 1, 2});
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.exec();
}

// The user properties (caption 11205 and the name): General (name,
// description, the disable box for secondary users), the guest's logons
// remaining, and the Rights boxes for a primary user seen by a super user.
// True when a change was stored in the node.
bool runUserProperties(QWidget* parent, ControlCenterSession& session, UserNode& node) {
    static const struct {
        std::uint32_t id;
        const char* label;
        std::uint32_t bit;
    } kRights[] = {
        {4025, "&Clear audit log", 0x01},
        {4026, "Change logon &message", 0x02},
        {4027, "Change ScreenLock &timeout", 0x04},
        {4028, "Change &password rules", 0x08},
        {4029, "&Remove Ostrival", 0x10},
        {4030, "Manage &users", 0x20},
        {4031, "Change encryption &key length", 0x40},
        {4032, "Change &BootLock setting", 0x80},
    };
    const bool guest = node.user.userClass == kGuestUserClass;
    const bool ownType = session.user().userClass == node.user.userClass;
    QDialog dialog(parent);
    dialog.setWindowTitle(text(11205) + QString::fromStdString(node.name()));
    auto* form = new QFormLayout;
    auto* name = new ui::LimitedEdit(&dialog, 4018);
    name->setMaxLength(99);
    name->setText(QString::fromStdString(node.name()));
    name->setReadOnly(guest || ownType);
    form->addRow(buddyLabel(&dialog, "&Name:", name), name);
    ui::LimitedEdit* description = nullptr;
    QSpinBox* logons = nullptr;
    if (guest) {
        logons = new QSpinBox(&dialog);
        ui::setControlId(logons, 4023);
        logons->setRange(0, kGuestLogonsHighest);
        logons->setValue(node.user.guestLogonsLeft);
        form->addRow(buddyLabel(&dialog, "&Logons remaining:", logons), logons);
    } else {
        description = new ui::LimitedEdit(&dialog, 4019);
        description->setMaxLength(60);
        description->setText(QString::fromStdString(std::string(
            node.user.description, strnlen(node.user.description, sizeof node.user.description))));
        form->addRow(buddyLabel(&dialog, "&Description:", description), description);
    }
    QCheckBox* disabled = nullptr;
    if (guest || node.user.userClass == kSecondaryUserClass) {
        disabled = new QCheckBox("&Disable user", &dialog);
        ui::setControlId(disabled, 4020);
        disabled->setChecked(node.user.disabled != 0);
        form->addRow(disabled);
    }
    // New Password: hidden for a user of the current user's own type, off
    // for an imported user (the library refuses to set it).
    std::optional<win::SecureString> newPassword;
    if (!ownType) {
        QPushButton* change = button(&dialog, "&New Password...", kButtonNewPassword);
        change->setEnabled(newPasswordAllowed(node));
        form->addRow(change);
        QObject::connect(change, &QPushButton::clicked, &dialog, [&] {
            if (auto chosen = runNewUserPassword(&dialog, session.loaded().caseSensitive != 0))
                newPassword = std::move(chosen);
        });
    }
    if (!guest) addPublicKeyRows(&dialog, form, session, node);
    std::vector<QCheckBox*> rights;
    if (node.user.userClass == kPrimaryUserClass && session.user().userClass == kSuperUserClass) {
        for (const auto& r : kRights) {
            auto* box = new QCheckBox(QString::fromUtf8(r.label), &dialog);
            ui::setControlId(box, r.id);
            box->setChecked((node.user.rights & r.bit) != 0);
            form->addRow(box);
            rights.push_back(box);
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    ui::setControlId(buttons->button(QDialogButtonBox::Ok), 1);
    ui::setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    auto* box = new QVBoxLayout(&dialog);
    box->addLayout(form);
    box->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    UserEdit edit;
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        MessageBoxPrompts prompts;
        std::string trimmed;
        if (!name->isReadOnly()) {
            if (const auto message = checkRename(session.users, node, name->text().toStdString(), trimmed)) {
                prompts.message(message);
                name->setFocus();
                return;
            }
            edit.name = trimmed;
        }
        if (logons) {
            if (const auto message = checkGuestLogons(logons->value())) {
                prompts.message(message);
                return;
            }
            edit.guestLogons = static_cast<std::uint16_t>(logons->value());
        }
        if (description) edit.description = description->text().toStdString();
        if (disabled) edit.disabled = disabled->isChecked();
        if (newPassword) edit.newPassword = std::move(newPassword);
        if (!rights.empty()) {
            std::uint32_t bits = node.user.rights & ~0xffu;
            for (std::size_t i = 0; i < rights.size(); ++i)
                if (rights[i]->isChecked()) bits |= kRights[i].bit;
            edit.rights = bits;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) return false;
    return applyUserEdit(node, edit);
}

// Reads a chosen file into a buffer of at most 8192 bytes: empty after a
// message when it cannot be read.
std::vector<std::uint8_t> readImportFile(const std::string& path, UserPrompts& prompts) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        prompts.message(kMsgImportOpen);
        return {};
    }
    std::vector<std::uint8_t> bytes(kImportBufferSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        prompts.message(kMsgImportRead);
        return {};
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// What both pages share: the list, its loading and Apply.
class UserPageBase : public ui::PropertyPage {
  public:
    UserPageBase(std::uint32_t id, ControlCenterSession& session)
        : ui::PropertyPage(id, text(id)), session_(session) {
        setHelp(kHelpProgram);
    }

    void onSetActive() override {
        if (!session_.users.loaded()) {
            MessageBoxPrompts prompts;
            session_.users.load(session_.library(), prompts);
        }
        refill();
    }

    ui::ApplyResult onApply() override {
        if (session_.users.changed()) {
            MessageBoxPrompts prompts;
            if (session_.users.apply(session_.library(), prompts)) session_.usersAdded = true;
        }
        session_.usersChanged = false;
        refill();
        return ui::ApplyResult::Ok;
    }

  protected:
    virtual void refill() = 0;

    void fillList(QListWidget* list, const std::vector<UserNode*>& lines) {
        UserNode* selected = selectedNode(list);
        list->clear();
        nodes_ = lines;
        for (UserNode* node : lines) {
            auto* item = new QListWidgetItem(QString::fromStdString(node->name()), list);
            item->setData(Qt::UserRole, static_cast<int>(lineIcon(*node)));
        }
        int row = 0;
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i] == selected) row = static_cast<int>(i);
        if (!nodes_.empty()) list->setCurrentRow(row);
    }

    UserNode* selectedNode(QListWidget* list) const {
        const int row = list->currentRow();
        return row >= 0 && row < static_cast<int>(nodes_.size()) ? nodes_[static_cast<std::size_t>(row)]
                                                                 : nullptr;
    }

    void removeSelected(QListWidget* list) {
        UserNode* node = selectedNode(list);
        if (!node || !confirmRemoveUser()) return;
        const int row = list->currentRow();
        session_.users.remove(*node);
        changed();
        refill();
        if (list->count() > 0) list->setCurrentRow(std::max(0, row - 1));
    }

    void exportSelected(QListWidget* list, bool mayIncludePrivateKey) {
        UserNode* node = selectedNode(list);
        if (!node) return;
        MessageBoxPrompts prompts;
        if (node->pending()) {
            prompts.message(kMsgExportBeforeApply);
            return;
        }
        QFileDialog dialog(this, text(kStrExportUser), QString::fromStdString(node->name() + ".DEU"),
                           text(kStrExportedUser) + " (*.DEU)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("DEU");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        bool includePrivate = false;
        if (mayIncludePrivateKey) {
            const int answer =
                win::messageBox("Include the user's private key in the export?", "Export with Private Key",
                                win::kMbYesNoCancel | win::kMbIconQuestion | win::kMbDefButton2);
            if (answer == win::kIdCancel) return;
            includePrivate = answer == win::kIdYes;
        }
        if (const auto message = exportUser(session_.library(), *node,
                                            dialog.selectedFiles().front().toStdString(), includePrivate))
            prompts.message(message);
    }

    void editSelected(QListWidget* list) {
        UserNode* node = selectedNode(list);
        if (!node || !runUserProperties(this, session_, *node)) return;
        changed();
        refill();
    }

    UserNode* importFile(const ImportTarget& target) {
        const QString path = QFileDialog::getOpenFileName(this, text(kStrImportUser), QString(),
                                                          text(kStrExportedUser) + " (*.DEU)");
        if (path.isEmpty()) return nullptr;
        MessageBoxPrompts prompts;
        const auto bytes = readImportFile(path.toStdString(), prompts);
        if (bytes.empty()) return nullptr;
        UserNode* node = session_.users.importRecord(bytes, target, prompts);
        if (node) {
            changed();
            refill();
        }
        return node;
    }

    // Download as a system user of that class, or as a key-chain user.
    std::function<UserNode*()> downloadWay(const ImportTarget& to) {
        const auto database = userDatabasePath(session_.loaded());
        if (!database) return {};
        return [this, path = *database, to] { return runDownload(this, session_, path, to); };
    }

    ImportTarget target(std::uint16_t userClass, bool keyChain) const {
        return {
            .keyChain = keyChain,
            .userClass = userClass,
            .restrictExtended = session_.loaded().flagWords[3] != 0 || session_.loaded().flagWords[7] != 0,
            .download = false};
    }

    void changed() {
        session_.usersChanged = true;
        setModified(true);
    }

    ControlCenterSession& session_;
    std::vector<UserNode*> nodes_;
};

class UserManagementPage : public UserPageBase {
  public:
    explicit UserManagementPage(ControlCenterSession& session) : UserPageBase(kPageUserManagement, session) {
        type_ = new QComboBox(this);
        ui::setControlId(type_, kListUserType);
        for (std::uint16_t c : userTypeEntries(session.user().userClass)) {
            const std::uint32_t name = c == kSuperUserClass       ? 11201
                                       : c == kPrimaryUserClass   ? 11202
                                       : c == kSecondaryUserClass ? 11203
                                                                  : 11204;
            type_->addItem(text(name), c);
        }
        type_->setCurrentIndex(static_cast<int>(kFirstTypeEntry));
        list_ = new QListWidget(this);
        ui::setControlId(list_, kListUsers);
        add_ = button(this, "A&dd...", kButtonAddUser);
        properties_ = button(this, "&Properties...", kButtonUserProperties);
        remove_ = button(this, "&Remove", kButtonRemoveUser);
        export_ = button(this, "&Export...", kButtonExportUser);
        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : {add_, properties_, remove_, export_}) buttons->addWidget(b);
        auto* box = new QVBoxLayout(this);
        box->addWidget(type_);
        box->addWidget(list_);
        box->addLayout(buttons);
        ui::setTabChain(this, {kListUserType, kListUsers, kButtonAddUser, kButtonUserProperties,
                               kButtonRemoveUser, kButtonExportUser});
        connect(type_, &QComboBox::currentIndexChanged, this, [this] { refill(); });
        connect(remove_, &QPushButton::clicked, this, [this] { removeSelected(list_); });
        connect(export_, &QPushButton::clicked, this, [this] { exportSelected(list_, true); });
        connect(add_, &QPushButton::clicked, this, [this] { addUser(); });
        connect(properties_, &QPushButton::clicked, this, [this] { editSelected(list_); });
        connect(list_, &QListWidget::itemDoubleClicked, this, [this] { editSelected(list_); });
    }

  protected:
    void refill() override {
        fillList(list_, userManagementLines(session_.users, chosenType()));
        const UserButtons b = userManagementButtons(chosenType(), session_.user().userClass,
                                                    static_cast<std::size_t>(list_->count()));
        QWidget* focused = focusWidget();
        const std::uint32_t focusedId = focused ? ui::controlIdOf(focused).value_or(0) : 0;
        add_->setEnabled(b.add);
        remove_->setEnabled(b.remove);
        properties_->setEnabled(b.properties);
        export_->setEnabled(b.exportUser);
        if (focusedId) {
            const std::uint32_t to = focusAfterUpdate(focusedId, b);
            if (to != focusedId)
                if (QWidget* w = item(to)) w->setFocus();
        }
    }

  private:
    std::uint16_t chosenType() const { return static_cast<std::uint16_t>(type_->currentData().toUInt()); }

    void addUser() {
        const std::uint16_t type = chosenType();
        AddWays ways{.download = downloadWay(target(type, false)),
                     .create = [this, type] { return runCreateUser(this, session_, type); },
                     .import = [this, type] { return importFile(target(type, false)); }};
        UserNode* node = runAddUser(this, ways.download ? kDialogAddUser : kDialogAddUserNoDownload, ways);
        if (!node) return;
        changed();
        refill();
        if (chosenType() == kSecondaryUserClass &&
            session_.users.countClass(kSecondaryUserClass) > kMaxSecondaryLines)
            MessageBoxPrompts().message(kMsgTooManySystemUsers);
    }

    QComboBox* type_;
    QListWidget* list_;
    QPushButton *add_, *properties_, *remove_, *export_;
};

class KeyChainPage : public UserPageBase {
  public:
    explicit KeyChainPage(ControlCenterSession& session) : UserPageBase(kPageKeyChain, session) {
        list_ = new QListWidget(this);
        ui::setControlId(list_, kListKeyChain);
        add_ = button(this, "A&dd...", kButtonAddKeyChain);
        remove_ = button(this, "&Remove", kButtonRemoveKeyChain);
        properties_ = button(this, "&Properties...", kButtonKeyChainProperties);
        export_ = button(this, "&Export...", kButtonExportKeyChain);
        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : {add_, remove_, properties_, export_}) buttons->addWidget(b);
        auto* box = new QVBoxLayout(this);
        box->addWidget(list_);
        box->addLayout(buttons);
        ui::setTabChain(this, {kListKeyChain, kButtonAddKeyChain, kButtonRemoveKeyChain,
                               kButtonKeyChainProperties, kButtonExportKeyChain});
        connect(list_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
        connect(remove_, &QPushButton::clicked, this, [this] { removeSelected(list_); });
        connect(export_, &QPushButton::clicked, this, [this] {
            const UserNode* node = selectedNode(list_);
            exportSelected(list_, node && node->user.userClass != kKeyChainUserClass);
        });
        connect(add_, &QPushButton::clicked, this, [this] { addUser(); });
        connect(properties_, &QPushButton::clicked, this, [this] {
            if (const UserNode* node = selectedNode(list_)) runKeyChainProperties(this, session_, *node);
        });
    }

    void onSetActive() override {
        UserPageBase::onSetActive();
        importFromCommandLine();
    }

  protected:
    void refill() override {
        fillList(list_, keyChainLines(session_.users));
        updateButtons();
    }

  private:
    // With downloads offered, Add User asks how; otherwise a file is
    // imported at once.
    void addUser() {
        AddWays ways{.download = downloadWay(target(0, true)), .create = {}, .import = [this] {
                         return importFile(target(0, true));
                     }};
        if (!ways.download) {
            ways.import();
            return;
        }
        if (runAddUser(this, kDialogAddKeyChainUser, ways)) {
            changed();
            refill();
        }
    }

    void updateButtons() {
        const UserNode* node = selectedNode(list_);
        const UserButtons b =
            keyChainButtons(node ? node->user.userClass : 0, static_cast<std::size_t>(list_->count()));
        add_->setEnabled(b.add);
        remove_->setEnabled(b.remove);
        properties_->setEnabled(b.properties);
        export_->setEnabled(b.exportUser);
    }

    // "/k <file>": the file joins the key chain at once, and the request is
    // then cleared.
    void importFromCommandLine() {
        if (!session_.commandLine.keyChainImport) return;
        const std::string path = session_.commandLine.importPath;
        session_.commandLine = {};
        MessageBoxPrompts prompts;
        const auto bytes = readImportFile(path, prompts);
        if (bytes.empty()) return;
        if (session_.users.importRecord(bytes, target(0, true), prompts)) {
            prompts.message(kMsgKeyChainImported);
            changed();
            refill();
        }
    }

    QListWidget* list_;
    QPushButton *add_, *remove_, *properties_, *export_;
};

}  // namespace

ui::PropertyPage* makeUserManagementPage(ControlCenterSession& session) {
    return new UserManagementPage(session);
}
ui::PropertyPage* makeKeyChainPage(ControlCenterSession& session) {
    return new KeyChainPage(session);
}

}  // namespace osv::mirka

// User Management (3105) and Key Chain (3104): two views of the one user
// list the session keeps. Changes are only marked in the list; the sheet's
// Apply hands them to the library.
#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>
#include <functional>
#include <memory>

#include "control-center/message_box_prompts.h"
#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/user_download.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/dialog_prompts.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/user_dialogs.h"
#include "control-center/widgets/user_lines.h"
#include "control-center/widgets/user_properties.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/wait_cursor.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kStrImportUser = 11215;
constexpr std::uint32_t kStrExportUser = 11216;
constexpr std::uint32_t kStrExportedUser = 11217;
constexpr std::uint32_t kMsgImportOpen = 11339;
constexpr std::uint32_t kMsgImportRead = 11340;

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

// "Exported User|*.DEU||", the filter of both file dialogs.
std::string exportedUserFilter() {
    return loadString(kStrExportedUser) + "|*.DEU||";
}

// The ids of a user page's list and its four buttons.
struct PageIds {
    std::uint32_t list, add, properties, remove, exportUser;
};

// What both pages share: the list, its loading, the buttons and what they
// do, and Apply.
class UserPageBase : public ui::PropertyPage {
  public:
    // The buttons are laid out in `order` (ids of `ids`) by layOut().
    UserPageBase(std::uint32_t id, ControlCenterSession& session, const PageIds& ids,
                 const std::vector<std::uint32_t>& order)
        : ui::PropertyPage(id, mirkaText(id)), session_(session), ids_(ids), order_(order) {
        setHelp(kHelpProgram);
    }

    void onSetActive() override {
        if (!session_.users.loaded() && !load()) return;
        refill();
    }

    ui::ApplyResult onApply() override {
        if (session_.users.changed()) {
            DialogPrompts prompts(this);
            if (session_.users.apply(session_.library(), prompts)) session_.usersAdded = true;
        }
        session_.usersChanged = false;
        refill();
        return ui::ApplyResult::Ok;
    }

  protected:
    // Shows the lines and sets the buttons.
    virtual void refill() = 0;
    virtual void addUser() = 0;
    virtual void showProperties() = 0;
    // Whether the private-key choice is offered for `node`.
    virtual bool mayIncludePrivateKey(const UserNode& node) const = 0;

    // The list, then the buttons, below `above` when there is one; the tab
    // chain runs through them in that order. The controls are made here, in
    // the order of the chain, after `above`.
    void layOut(QWidget* above) {
        auto* box = new QVBoxLayout(this);
        std::vector<std::uint32_t> chain;
        if (above) {
            box->addWidget(above);
            chain.push_back(ui::controlIdOf(above).value_or(0));
        }
        list_ = makeUserList(this, ids_.list);
        box->addWidget(list_);
        chain.push_back(ids_.list);
        const struct {
            std::uint32_t id;
            const char* label;
            QPushButton** slot;
        } kButtons[] = {{ids_.add, "A&dd...", &add_},
                        {ids_.properties, "&Properties...", &properties_},
                        {ids_.remove, "&Remove", &remove_},
                        {ids_.exportUser, "&Export...", &export_}};
        auto* row = new QHBoxLayout;
        for (std::uint32_t wanted : order_)
            for (const auto& b : kButtons)
                if (b.id == wanted) {
                    *b.slot = makeButton(this, b.label, b.id);
                    // A focused button is the default one; OK is again once
                    // the focus leaves it.
                    (*b.slot)->setAutoDefault(true);
                    row->addWidget(*b.slot);
                    chain.push_back(b.id);
                }
        box->addLayout(row);
        ui::setTabChain(this, chain);
        connect(add_, &QPushButton::clicked, this, [this] { addUser(); });
        connect(properties_, &QPushButton::clicked, this, [this] { showProperties(); });
        connect(remove_, &QPushButton::clicked, this, [this] { removeSelected(); });
        connect(export_, &QPushButton::clicked, this, [this] { exportSelected(); });
    }

    void showLines(const std::vector<UserNode*>& lines) { showUserLines(list_, lines, selectedNode()); }

    // Enables the buttons; a focused button that goes off hands the focus,
    // and with it the default role, to its partner, or to the list.
    void setButtons(const UserButtons& b) {
        QWidget* focused = focusWidget();
        const std::uint32_t focusedId = focused ? ui::controlIdOf(focused).value_or(0) : 0;
        add_->setEnabled(b.add);
        remove_->setEnabled(b.remove);
        properties_->setEnabled(b.properties);
        export_->setEnabled(b.exportUser);
        if (!focusedId) return;
        const std::uint32_t to = focusAfterUpdate(focusedId, b);
        if (to == focusedId) return;
        if (QWidget* w = item(to)) w->setFocus(Qt::TabFocusReason);
    }

    UserNode* selectedNode() const {
        const int row = list_->currentRow();
        return row >= 0 && row < list_->count() ? lineAt(row) : nullptr;
    }

    void removeSelected() {
        UserNode* node = selectedNode();
        if (!node || !confirmRemoveUser()) return;
        const int row = list_->currentRow();
        session_.users.remove(*node);
        changed();
        refill();
        if (list_->count() > 0) list_->setCurrentRow(std::max(0, row - 1));
    }

    void exportSelected() {
        UserNode* node = selectedNode();
        if (!node) return;
        MessageBoxPrompts prompts;
        if (node->pending()) {
            prompts.message(kMsgExportBeforeApply);
            return;
        }
        const auto path = ui::runFileDialog({.kind = ui::FileDialogRequest::Kind::Save,
                                             .title = loadString(kStrExportUser),
                                             .filter = exportedUserFilter(),
                                             .defaultExtension = "DEU",
                                             .proposedName = node->name() + ".DEU",
                                             .folder = {},
                                             .mustExist = false,
                                             .confirmOverwrite = true});
        if (!path) return;
        bool includePrivateKey = false;
        if (mayIncludePrivateKey(*node)) {
            const PrivateKeyChoice choice = runExportWithPrivateKey(this);
            if (choice == PrivateKeyChoice::Cancel) return;
            includePrivateKey = choice == PrivateKeyChoice::Include;
        }
        ui::WaitCursor wait;
        if (const auto message = exportUser(session_.library(), *node, *path, includePrivateKey)) {
            wait.release();
            prompts.message(message);
        }
    }

    // An exported user file as a new user of the target's kind; the path
    // given, or one chosen in the open-file dialog.
    UserNode* importFile(const ImportTarget& target, std::optional<std::string> path = std::nullopt) {
        if (!path)
            path = ui::runFileDialog({.kind = ui::FileDialogRequest::Kind::Open,
                                      .title = loadString(kStrImportUser),
                                      .filter = exportedUserFilter(),
                                      .defaultExtension = "DEU",
                                      .proposedName = "*.DEU",
                                      .folder = {},
                                      .mustExist = true,
                                      .confirmOverwrite = false});
        if (!path) return nullptr;
        MessageBoxPrompts prompts;
        const auto bytes = readImportFile(*path, prompts);
        if (bytes.empty()) return nullptr;
        UserNode* node = session_.users.importRecord(bytes, target, prompts);
        if (node) {
            changed();
            refill();
        }
        return node;
    }

    // Download as a system user of that class, or as a key-chain user;
    // empty when downloads are not offered.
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
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* properties_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* export_ = nullptr;

  private:
    UserNode* lineAt(int row) const {
        return reinterpret_cast<UserNode*>(list_->item(row)->data(kLineNodeRole).value<quintptr>());
    }

    // The list is read once, behind the loading dialog; its Cancel cancels
    // the whole sheet. False when the list is not there.
    bool load() {
        MessageBoxPrompts prompts;
        bool cancelled = false;
        std::unique_ptr<ui::ProgressDialog> loading;
        const auto progress = [&](std::size_t done, std::size_t count) {
            if (!loading) loading = openLoadingDialog(this, count, &cancelled);
            loading->stepTo(static_cast<long>(done));
            return !cancelled;
        };
        const auto result = session_.users.load(session_.library(), prompts, progress);
        if (loading) {
            loading.reset();
            // The sheet is the window in front again.
            window()->activateWindow();
        }
        if (result != UserList::LoadResult::Cancelled) return true;
        // The sheet goes once the page's activation is over.
        if (ui::PropertySheet* s = sheet())
            QMetaObject::invokeMethod(
                s, [s] { s->pressCancel(); }, Qt::QueuedConnection);
        return false;
    }

    PageIds ids_;
    std::vector<std::uint32_t> order_;
};

class UserManagementPage : public UserPageBase {
  public:
    explicit UserManagementPage(ControlCenterSession& session)
        : UserPageBase(
              kPageUserManagement, session,
              {kListUsers, kButtonAddUser, kButtonUserProperties, kButtonRemoveUser, kButtonExportUser},
              {kButtonAddUser, kButtonUserProperties, kButtonRemoveUser, kButtonExportUser}) {
        type_ = new QComboBox(this);
        ui::setControlId(type_, kListUserType);
        for (std::uint16_t c : userTypeEntries(session.user().userClass)) {
            const std::uint32_t name = c == kSuperUserClass       ? 11201
                                       : c == kPrimaryUserClass   ? 11202
                                       : c == kSecondaryUserClass ? 11203
                                                                  : 11204;
            type_->addItem(mirkaText(name), c);
        }
        type_->setCurrentIndex(static_cast<int>(kFirstTypeEntry));
        layOut(type_);
        connect(type_, &QComboBox::currentIndexChanged, this, [this] { refill(); });
        connect(list_, &QListWidget::itemDoubleClicked, this, [this] { showProperties(); });
    }

  protected:
    void refill() override {
        showLines(userManagementLines(session_.users, chosenType()));
        setButtons(userManagementButtons(chosenType(), session_.user().userClass,
                                         static_cast<std::size_t>(list_->count())));
    }

    void addUser() override {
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

    void showProperties() override {
        UserNode* node = selectedNode();
        if (!node || !runUserProperties(this, session_, *node)) return;
        changed();
        refill();
    }

    bool mayIncludePrivateKey(const UserNode&) const override { return true; }

  private:
    std::uint16_t chosenType() const { return static_cast<std::uint16_t>(type_->currentData().toUInt()); }

    QComboBox* type_;
};

class KeyChainPage : public UserPageBase {
  public:
    explicit KeyChainPage(ControlCenterSession& session)
        : UserPageBase(
              kPageKeyChain, session,
              {kListKeyChain, kButtonAddKeyChain, kButtonKeyChainProperties, kButtonRemoveKeyChain,
               kButtonExportKeyChain},
              {kButtonAddKeyChain, kButtonRemoveKeyChain, kButtonKeyChainProperties, kButtonExportKeyChain}) {
        layOut(nullptr);
        connect(list_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    }

    void onSetActive() override {
        UserPageBase::onSetActive();
        if (session_.users.loaded()) importFromCommandLine();
    }

  protected:
    void refill() override {
        showLines(keyChainLines(session_.users));
        updateButtons();
    }

    // With downloads offered, Add User asks how; otherwise a file is
    // imported at once.
    void addUser() override {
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

    void showProperties() override {
        if (const UserNode* node = selectedNode()) runKeyChainProperties(this, session_, *node);
    }

    // A key-chain user has no private key here to give away.
    bool mayIncludePrivateKey(const UserNode& node) const override {
        return node.user.userClass != kKeyChainUserClass;
    }

  private:
    void updateButtons() {
        const UserNode* node = selectedNode();
        setButtons(
            keyChainButtons(node ? node->user.userClass : 0, static_cast<std::size_t>(list_->count())));
    }

    // "/k <file>": the file joins the key chain at once, and the request is
    // then cleared.
    void importFromCommandLine() {
        if (!session_.commandLine.keyChainImport) return;
        const std::string path = session_.commandLine.importPath;
        session_.commandLine = {};
        if (path.empty()) return;
        if (importFile(target(0, true), path)) MessageBoxPrompts().message(kMsgKeyChainImported);
    }
};

}  // namespace

ui::PropertyPage* makeUserManagementPage(ControlCenterSession& session) {
    return new UserManagementPage(session);
}
ui::PropertyPage* makeKeyChainPage(ControlCenterSession& session) {
    return new KeyChainPage(session);
}

}  // namespace osv::mirka

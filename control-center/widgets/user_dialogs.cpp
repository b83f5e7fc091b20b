/*
 * Builds the dialogs for adding users, choosing a password and exporting a key, and reports their
 * outcome to the calling page. The modal ones live on the stack: a button handler stores its
 * result in a local variable and closes the dialog on success, and the function returns that
 * variable once runModal() ends. Cancel therefore yields nullptr or an empty optional, while a
 * failed attempt leaves the dialog open for another try. The handlers capture locals by reference,
 * which holds only because the modal loop ends before the function returns. The loading dialog
 * differs: it is modeless, and the caller owns it.
 */
#include "control-center/widgets/user_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "control-center/change_password_page_logic.h"
#include "control-center/message_box_prompts.h"
#include "control-center/mirka_strings.h"
#include "control-center/user_download.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"
#include "platform/ui/edit_rules.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/limited_edit.h"
#include "platform/ui/password_edit.h"
#include "platform/ui/wait_cursor.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kEditNewUserName = 4009;
constexpr std::uint32_t kEditNewUserDescription = 4010;
constexpr std::uint32_t kEditNewUserPassword = 4011;
constexpr std::uint32_t kEditNewUserConfirm = 4012;
constexpr std::uint32_t kListDownload = 4013;
constexpr std::uint32_t kButtonAddDownload = 4007;
constexpr std::uint32_t kButtonAddCreate = 4006;
constexpr std::uint32_t kButtonAddImport = 4008;
constexpr std::uint32_t kEditUserNewPassword = 4033;
constexpr std::uint32_t kEditUserConfirmPassword = 4034;
constexpr std::uint32_t kTextExportQuestion = 4140;

// A dialog of the control center with its id and help.
void prepare(ui::Dialog& dialog, const char* title) {
    dialog.setWindowTitle(QString::fromUtf8(title));
    dialog.setHelp(kHelpProgram);
}

// Where extended characters are restricted, an edit refuses them with 11353.
void restrictExtended(ui::LimitedEdit* edit, bool restricted) {
    if (!restricted) return;
    edit->setCharacterFilter(&ui::isAsciiCharacter);
    edit->setOnRefused([](char32_t) { ShowMessageById(kMsgExtendedRestricted); });
}

bool extendedRestricted(const ControlCenterSession& session) {
    // Either word alone is enough: 0 and 1 restrict, and only 0 and 0 leave extended characters
    // allowed.
    return session.loaded().flagWords[3] != 0 || session.loaded().flagWords[7] != 0;
}

}  // namespace

QString mirkaText(std::uint32_t id) {
    return QString::fromStdString(loadString(id));
}

QPushButton* makeButton(QWidget* parent, const char* label, std::uint32_t id) {
    auto* b = new QPushButton(QString::fromUtf8(label), parent);
    ui::setControlId(b, id);
    b->setAutoDefault(false);
    return b;
}

QPushButton* addOkCancel(ui::Dialog* dialog, QVBoxLayout* box) {
    QPushButton* ok = makeButton(dialog, "OK", win::kIdOk);
    // makeButton switches autoDefault off, so the default role has to be given explicitly. It then
    // stays with OK while the focus moves across the other buttons.
    ok->setDefault(true);
    QPushButton* cancel = makeButton(dialog, "Cancel", win::kIdCancel);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ui::Dialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    // The row becomes the last item of `box`. runDownloadList relies on this position to find the
    // row and append its Help button.
    box->addLayout(row);
    return ok;
}

void enableWhileFilled(QPushButton* ok, std::initializer_list<QLineEdit*> edits) {
    // The array behind an initializer_list is gone once the call ends, but the handler runs much
    // later, so the pointers are copied into a vector that the lambda owns.
    const std::vector<QLineEdit*> all(edits);
    const auto refresh = [ok, all] {
        bool filled = true;
        for (QLineEdit* e : all) filled = filled && !e->text().isEmpty();
        ok->setEnabled(filled);
    };
    // Runs once by hand, since no signal has fired yet: with a name filled in and an empty
    // password, OK starts disabled.
    refresh();
    // textChanged, unlike textEdited, also reports text changed by code, so OK follows an edit
    // that a handler empties. With `ok` as the context object, the connections end when the button
    // is destroyed.
    for (QLineEdit* e : all) QObject::connect(e, &QLineEdit::textChanged, ok, refresh);
}

UserNode* runCreateUser(QWidget* parent, ControlCenterSession& session, std::uint16_t userClass) {
    ui::Dialog dialog(kDialogCreateUser, parent);
    prepare(dialog, "Create User");
    const bool restricted = extendedRestricted(session);
    auto* name = new ui::LimitedEdit(&dialog, kEditNewUserName);
    name->setMaxLength(99);
    restrictExtended(name, restricted);
    auto* description = new ui::LimitedEdit(&dialog, kEditNewUserDescription);
    description->setMaxLength(60);
    auto* password = new ui::PasswordEdit(&dialog, kEditNewUserPassword);
    auto* confirm = new ui::PasswordEdit(&dialog, kEditNewUserConfirm);
    for (ui::PasswordEdit* e : {password, confirm}) {
        e->setMaxLength(99);
        restrictExtended(e, restricted);
    }
    auto* form = new QFormLayout;
    form->addRow(buddyLabel(&dialog, "User &ID:", name), name);
    form->addRow(buddyLabel(&dialog, "&Description:", description), description);
    form->addRow(buddyLabel(&dialog, "&Temporary Password:", password), password);
    form->addRow(buddyLabel(&dialog, "&Confirm Password:", confirm), confirm);
    auto* box = new QVBoxLayout(&dialog);
    box->addLayout(form);
    QPushButton* ok = addOkCancel(&dialog, box);
    ui::setTabChain(&dialog, {kEditNewUserName, kEditNewUserDescription, kEditNewUserPassword,
                              kEditNewUserConfirm, win::kIdOk, win::kIdCancel});
    // The description is left out of the list, so a user can be created without one.
    enableWhileFilled(ok, {name, password, confirm});
    UserNode* created = nullptr;
    // create() receives both passwords and the prompts, so the checks and their messages are left
    // to it. The handler looks only at whether a node came back, and reads the case setting at the
    // moment of the click.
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
        // After a failure the name and description stay for correction, but both passwords have to
        // be typed again.
        password->clearPassword();
        confirm->clearPassword();
    });
    dialog.runModal();
    return created;
}

UserNode* runDownload(QWidget* parent, ControlCenterSession& session, const std::string& database,
                      const ImportTarget& target) {
    const auto library = loadUserDatabase();
    // The optional tells a failed read from an empty one. A library that did not load and names
    // that could not be read both leave it without a value and give the same message; an empty
    // list of names still opens the dialog.
    std::optional<std::vector<std::string>> ids;
    if (library) ids = library->userIds(database, !target.keyChain);
    if (!ids) {
        ShowMessageById(kMsgConsoleDatabase);
        return nullptr;
    }
    // The library belongs to this function and is only lent to the dialog, which is modal and so
    // finishes before the library is released.
    return runDownloadList(parent, session, *library, database, *ids, target);
}

UserNode* runDownloadList(QWidget* parent, ControlCenterSession& session, UserDatabase& library,
                          const std::string& database, const std::vector<std::string>& ids,
                          const ImportTarget& target) {
    // Help for a download into the key chain has a topic of its own; every
    // control of the dialog leads there.
    static constexpr ui::HelpPair kKeyChainHelp[] = {{kListDownload, kHelpKeyChainDownload},
                                                     {win::kIdOk, kHelpKeyChainDownload},
                                                     {win::kIdCancel, kHelpKeyChainDownload},
                                                     {kButtonHelp, kHelpKeyChainDownload}};
    ui::Dialog dialog(kDialogDownload, parent);
    prepare(dialog, "Download User from Network");
    const std::uint32_t topic = target.keyChain ? kHelpKeyChainDownload : kDialogDownload;
    // Replaces the help set by prepare(), so the order of these two calls matters.
    if (target.keyChain) dialog.setHelp(kHelpProgram, ui::HelpTopics(kKeyChainHelp));
    auto* list = new QListWidget(&dialog);
    ui::setControlId(list, kListDownload);
    // The items go in in the order of `ids`, because the selected row is later used directly as an
    // index into that vector. Sorting the widget would make it download the wrong user.
    for (const std::string& id : ids) list->addItem(QString::fromStdString(id));
    // Choosing the first row lets OK work at once. With no names the current row stays -1.
    if (list->count() > 0) list->setCurrentRow(0);
    auto* box = new QVBoxLayout(&dialog);
    box->addWidget(buddyLabel(&dialog, "&Available users:", list));
    box->addWidget(list);
    QPushButton* ok = addOkCancel(&dialog, box);
    QPushButton* help = makeButton(&dialog, "&Help", kButtonHelp);
    // This must follow addOkCancel directly. If another widget were added to `box` in between, the
    // last item would not be a layout and layout() would return nullptr.
    box->itemAt(box->count() - 1)->layout()->addWidget(help);
    QObject::connect(help, &QPushButton::clicked, &dialog, [topic] {
        ui::showHelp({kHelpProgram, ui::HelpKind::Topic, topic, 0});
    });
    ui::setTabChain(&dialog, {kListDownload, win::kIdOk, win::kIdCancel, kButtonHelp});
    UserNode* added = nullptr;
    // Shared by OK and by a double click on an item, so both take the same path.
    const auto take = [&] {
        const int row = list->currentRow();
        // Without a selection the row is -1, which the cast to an unsigned type would turn into a
        // huge index. With three names, only rows 0 to 2 get through.
        if (row < 0 || static_cast<std::size_t>(row) >= ids.size()) return;
        MessageBoxPrompts prompts;
        {
            // The wait cursor lasts until the end of this inner block, so it covers the download
            // alone and is gone before the dialog closes.
            ui::WaitCursor wait;
            added = downloadUser(session.users, library, database, ids[static_cast<std::size_t>(row)], target,
                                 prompts);
        }
        // A download that adds nobody leaves the dialog open, and the user can choose another
        // name.
        if (added) dialog.accept();
    };
    QObject::connect(ok, &QPushButton::clicked, &dialog, take);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, take);
    dialog.runModal();
    return added;
}

UserNode* runAddUser(QWidget* parent, std::uint32_t dialogId, const AddWays& ways) {
    ui::Dialog dialog(dialogId, parent);
    prepare(dialog, "Add User");
    auto* box = new QVBoxLayout(&dialog);
    box->addWidget(new QLabel("How do you want to add the user?", &dialog));
    UserNode* added = nullptr;
    // Collects the ids of the buttons that are really made, in order of display. When `download`
    // is empty, for example, the tab chain is Create, Import, Cancel.
    std::vector<std::uint32_t> chain;
    // `dialogId` does not decide which buttons appear; that depends only on which functions in
    // `ways` are set. The caller has to keep the two in agreement.
    const auto way = [&](const char* label, std::uint32_t id, const std::function<UserNode*()>& run) {
        if (!run) return;
        QPushButton* b = makeButton(&dialog, label, id);
        box->addWidget(b);
        chain.push_back(id);
        // `run` is copied into the handler, because the reference parameter ends with this call.
        // The dialog and the result are captured by reference and outlive the modal loop.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &added, run] {
            // The chosen way runs while this dialog is still open. If it returns nullptr, for
            // instance after its own Cancel, the user is back here and can try another way.
            added = run();
            if (added) dialog.accept();
        });
    };
    way("&Download", kButtonAddDownload, ways.download);
    way("&Create", kButtonAddCreate, ways.create);
    way("&Import", kButtonAddImport, ways.import);
    QPushButton* cancel = makeButton(&dialog, "Cancel", win::kIdCancel);
    box->addWidget(cancel);
    chain.push_back(win::kIdCancel);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &ui::Dialog::reject);
    ui::setTabChain(&dialog, chain);
    dialog.runModal();
    return added;
}

std::optional<win::SecureString> runNewUserPassword(QWidget* parent, bool caseSensitive) {
    ui::Dialog dialog(kDialogNewUserPassword, parent);
    prepare(dialog, "New User Password");
    auto* password = new ui::PasswordEdit(&dialog, kEditUserNewPassword);
    auto* confirm = new ui::PasswordEdit(&dialog, kEditUserConfirmPassword);
    for (ui::PasswordEdit* e : {password, confirm}) e->setMaxLength(99);
    auto* form = new QFormLayout;
    form->addRow(buddyLabel(&dialog, "&Temporary Password:", password), password);
    form->addRow(buddyLabel(&dialog, "&Confirm Password:", confirm), confirm);
    auto* box = new QVBoxLayout(&dialog);
    box->addLayout(form);
    QPushButton* ok = addOkCancel(&dialog, box);
    ui::setTabChain(&dialog, {kEditUserNewPassword, kEditUserConfirmPassword, win::kIdOk, win::kIdCancel});
    enableWhileFilled(ok, {password, confirm});
    // Stays empty unless the two entries match, so an empty optional tells the caller that the
    // dialog was cancelled.
    std::optional<win::SecureString> chosen;
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        win::SecureString first = password->password();
        // The comparison follows `caseSensitive`, so entries differing only in case may count as
        // equal. The first entry is the one returned.
        if (!ChangePasswordLogic::passwordsMatch(first, confirm->password(), caseSensitive)) {
            MessageBoxPrompts().message(kMsgPasswordsDiffer);
            // After a mismatch nothing tells which entry was mistyped, so both are cleared and
            // typing starts again at the first.
            password->clearPassword();
            confirm->clearPassword();
            password->setFocus();
            return;
        }
        // Moves the string out instead of copying it, which avoids another copy of the password in
        // memory.
        chosen = std::move(first);
        dialog.accept();
    });
    dialog.runModal();
    return chosen;
}

PrivateKeyChoice runExportWithPrivateKey(QWidget* parent) {
    ui::Dialog dialog(kDialogExportPrivateKey, parent);
    prepare(dialog, "Export with Private Key");
    auto* box = new QVBoxLayout(&dialog);
    auto* question = new QLabel(
        "Do you want to include the user's private key in the exported file? With the private key the "
        "user can be imported as a user who logs on; without it only into a Key Chain.",
        &dialog);
    question->setWordWrap(true);
    ui::setControlId(question, kTextExportQuestion);
    box->addWidget(question);
    QPushButton* yes = makeButton(&dialog, "&Yes", kButtonExportWithKey);
    QPushButton* no = makeButton(&dialog, "&No", kButtonExportWithoutKey);
    QPushButton* cancel = makeButton(&dialog, "Cancel", win::kIdCancel);
    // No is chosen first: the private key leaves the machine only on purpose.
    no->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* b : {yes, no, cancel}) row->addWidget(b);
    box->addLayout(row);
    ui::setTabChain(&dialog, {kButtonExportWithKey, kButtonExportWithoutKey, win::kIdCancel});
    // Yes and No end the dialog with their own control ids. runModal() returns that id, and the
    // switch below turns it into the enum.
    QObject::connect(yes, &QPushButton::clicked, &dialog,
                     [&dialog] { dialog.endDialog(kButtonExportWithKey); });
    QObject::connect(no, &QPushButton::clicked, &dialog,
                     [&dialog] { dialog.endDialog(kButtonExportWithoutKey); });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &ui::Dialog::reject);
    // The default role alone does not place the focus. With the focus here too, the space bar also
    // answers No at first.
    no->setFocus();
    switch (dialog.runModal()) {
        case kButtonExportWithKey:
            return PrivateKeyChoice::Include;
        case kButtonExportWithoutKey:
            return PrivateKeyChoice::Leave;
        // Covers Cancel and whatever else ends the dialog without Yes or No, so closing it is
        // never taken as consent to export.
        default:
            return PrivateKeyChoice::Cancel;
    }
}

std::unique_ptr<ui::ProgressDialog> openLoadingDialog(QWidget* parent, std::size_t count, bool* cancelled) {
    // The dialog keeps working with `cancelled` after this function returns, so the caller's
    // variable has to live at least as long as the dialog.
    auto dialog = std::make_unique<ui::ProgressDialog>(kDialogLoading, parent, mirkaText(kStrCaption),
                                                       mirkaText(kMsgLoadingUsers), static_cast<long>(count),
                                                       cancelled, kBarLoading);
    dialog->setHelp(kHelpProgram);
    // findChild returns the first label found, or nullptr if there is none, in which case no id is
    // set.
    if (auto* text = dialog->findChild<QLabel*>()) ui::setControlId(text, kTextLoading);
    // Returns at once, so the caller can do the loading while the dialog is visible. Destroying
    // the returned pointer removes the dialog.
    dialog->showModeless();
    return dialog;
}

}  // namespace osv::mirka

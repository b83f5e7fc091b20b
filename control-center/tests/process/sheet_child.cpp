// Child program of the control center's process tests: the sheet on the
// shared security library, driven by the actions named on the command line
// as a person would drive it, on the offscreen platform.
//
//   mirka_sheet_child [/k <file>] <action>...
//     password <old> <new>         types the three edits of Change Password
//     rules <max> <min> <len> <n>  types the four edits of Password Rules
//     keysize <bits>               types the key size
//     audit <on|off>               sets the audit box (a Space on it)
//     clear-log <ok|cancel>        presses Clear Log, answers the warning
//     type <class>                 chooses the User Management type
//     create <class> <name> <pw>   Add on User Management, Create User filled
//     props <name> <new> <rights>  Properties of the line: the name, and the
//                                  rights boxes as hex ("-" leaves them)
//     show <name>                  Properties of the line, said as "props
//                                  <name> <rights hex>", then Cancel
//     new-password <name> <pw>     Properties of the line, New Password
//     guest <name> <n>             Properties of the guest line: logons
//                                  remaining typed, OK ("kept" when the
//                                  sheet stays open; then Cancel)
//     logons <name>                "logons <n>" of the guest line, Cancel
//     key <name>                   Properties of the line: "key <text> size
//                                  <size>" of its public key, then Cancel
//     remove <name>                Remove on the current user page, Yes
//     export <name> <file> <y|n>   Export on User Management, the file
//                                  chosen, private key included or not
//     kc-import <file>             Add on Key Chain, the file chosen
//     download <class> <name>      Add on User Management, Download, the
//                                  user chosen from the list ("offered
//                                  <name>..." says the list)
//     kc-download <name>           the same on Key Chain
//     add                          Add on the current user page
//     goto <page>                  shows the page
//     apply                        presses Apply
//     lines                        "lines <page> <name>..." of the current
//                                  user page, a key-chain user's name
//                                  followed by "*"
//     current                      "current <page>" of the page shown
//     cancel-load                  Key Chain shown for the first time, Cancel
//                                  pressed in the loading dialog; "sheet
//                                  open" or "sheet closed" afterwards
//     ok                           presses OK
//     config                       after the sheet: "config <max> <min> <len>
//                                  <history> <key size> <auditing>"
//
// Says "pages <id>..." when the sheet shows, "box <text>" for each message
// box, "file <title>" for each file dialog, "warning <name>" for the import
// validation warning (answered OK), "import error <name>: <reason>", "page
// <id>" when OK leaves the sheet open, "dialog <id>" for a dialog no action
// expected (closed with Cancel); ends with the run's status.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control-center/command_line.h"
#include "control-center/config_pages_logic.h"
#include "control-center/page_table.h"
#include "control-center/security_library.h"
#include "control-center/user_pages_logic.h"
#include "control-center/widgets/control_center_sheet.h"
#include "platform/ui/control_id.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/ui/property_sheet.h"
#include "platform/win/message_box.h"

namespace {

using namespace osv::mirka;

std::deque<int> answers;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

bool goTo(ControlCenterSheet& sheet, std::uint32_t id) {
    for (int i = 0; i < sheet.pageCount(); ++i)
        if (sheet.page(i)->dialogId() == id) return sheet.setCurrentPage(i);
    return false;
}

void type(ControlCenterSheet& sheet, std::uint32_t id, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(osv::ui::findControl(&sheet, id));
    if (!edit) return;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// What to do with the next modal dialog; a dialog nobody expects is said
// and cancelled.
std::deque<std::function<void(QDialog&)>> dialogSteps;
// Guarded: a later dialog may take the address of one that is gone.
QPointer<QDialog> lastDialog;

void watchDialogs() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == lastDialog.data() || !dialog->isVisible()) return;
        lastDialog = dialog;
        // The import warning is taken with OK, the import error read out.
        if (dialog->objectName() == "3122" || dialog->objectName() == "3133") {
            const auto label = [dialog](std::uint32_t id) {
                auto* l = qobject_cast<QLabel*>(osv::ui::findControl(dialog, id));
                return l ? l->text().toStdString() : std::string("?");
            };
            if (dialog->objectName() == "3122")
                say("warning " + dialog->findChild<QLabel*>()->text().toStdString());
            else
                say("import error " + label(4177) + ": " + label(4178));
            dialog->accept();
            return;
        }
        if (dialogSteps.empty()) {
            say("dialog " + dialog->objectName().toStdString());
            dialog->reject();
            return;
        }
        auto step = std::move(dialogSteps.front());
        dialogSteps.pop_front();
        // Run outside the watcher: a step that opens a dialog of its own
        // needs the watcher for that one.
        QPointer<QDialog> target = dialog;
        QTimer::singleShot(0, [target, step = std::move(step)] {
            if (target) step(*target);
        });
    });
    timer->start(10);
}

void setText(QWidget& root, std::uint32_t id, const std::string& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(osv::ui::findControl(&root, id))) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
}

void click(QWidget& root, std::uint32_t id) {
    auto* b = qobject_cast<QPushButton*>(osv::ui::findControl(&root, id));
    if (!b) {
        say("no button " + std::to_string(id));
        return;
    }
    if (!b->isEnabled()) {
        say("off " + std::to_string(id));
        return;
    }
    QTest::mouseClick(b, Qt::LeftButton);
}

// The files the next open or save dialogs choose, in order.
std::deque<std::string> chosenFiles;

void chooseFile(const std::string& path) {
    chosenFiles.push_back(path);
}

// The list of the current user page.
QListWidget* userList(ControlCenterSheet& sheet) {
    for (std::uint32_t id : {kListUsers, kListKeyChain})
        if (auto* list = qobject_cast<QListWidget*>(osv::ui::findControl(sheet.currentPageWidget(), id)))
            return list;
    return nullptr;
}

bool selectLine(ControlCenterSheet& sheet, const std::string& name) {
    QListWidget* list = userList(sheet);
    for (int i = 0; list && i < list->count(); ++i)
        if (list->item(i)->text().compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            list->setCurrentRow(i);
            return true;
        }
    say("no line " + name);
    return false;
}

void chooseType(ControlCenterSheet& sheet, const std::string& userClass) {
    goTo(sheet, kPageUserManagement);
    auto* type = qobject_cast<QComboBox*>(osv::ui::findControl(&sheet, kListUserType));
    const int at = type ? type->findData(std::stoi(userClass)) : -1;
    if (at < 0) {
        say("no type " + userClass);
        return;
    }
    type->setCurrentIndex(at);
}

std::uint32_t rightsOf(QDialog& d) {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
        if (auto* box = qobject_cast<QCheckBox*>(osv::ui::findControl(&d, 4025 + i)); box && box->isChecked())
            bits |= 1u << i;
    return bits;
}

std::string hex(std::uint32_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

void runActions(ControlCenterSheet& sheet, const std::vector<std::string>& a) {
    sheet.show();
    std::string pages = "pages";
    for (int i = 0; i < sheet.pageCount(); ++i) pages += " " + std::to_string(sheet.page(i)->dialogId());
    say(pages);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "password" && i + 2 < a.size()) {
            goTo(sheet, kPageChangePassword);
            type(sheet, kEditOldPassword, a[i + 1]);
            type(sheet, kEditNewPassword, a[i + 2]);
            type(sheet, kEditConfirmPassword, a[i + 2]);
            i += 2;
        } else if (a[i] == "rules" && i + 4 < a.size()) {
            goTo(sheet, kPagePasswordRules);
            type(sheet, kEditMaxLife, a[i + 1]);
            type(sheet, kEditMinLife, a[i + 2]);
            type(sheet, kEditMinLength, a[i + 3]);
            type(sheet, kEditHistory, a[i + 4]);
            i += 4;
        } else if (a[i] == "keysize" && i + 1 < a.size()) {
            goTo(sheet, kPageKeySize);
            type(sheet, kEditKeySize, a[++i]);
        } else if (a[i] == "audit" && i + 1 < a.size()) {
            goTo(sheet, kPageAuditManagement);
            auto* box = qobject_cast<QCheckBox*>(osv::ui::findControl(&sheet, kCheckAuditing));
            if (box && box->isChecked() != (a[++i] == "on")) {
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Space);
            }
        } else if (a[i] == "clear-log" && i + 1 < a.size()) {
            goTo(sheet, kPageAuditManagement);
            answers.push_back(a[++i] == "ok" ? osv::win::kIdOk : osv::win::kIdCancel);
            auto* button = qobject_cast<QPushButton*>(osv::ui::findControl(&sheet, kButtonClearLog));
            if (button) QTest::mouseClick(button, Qt::LeftButton);
        } else if (a[i] == "type" && i + 1 < a.size()) {
            chooseType(sheet, a[++i]);
        } else if (a[i] == "create" && i + 3 < a.size()) {
            chooseType(sheet, a[i + 1]);
            const std::string name = a[i + 2], password = a[i + 3];
            i += 3;
            dialogSteps.push_back([](QDialog& d) { click(d, 4006); });
            dialogSteps.push_back([name, password](QDialog& d) {
                setText(d, 4009, name);
                setText(d, 4011, password);
                setText(d, 4012, password);
                click(d, 1);
            });
            click(sheet, kButtonAddUser);
        } else if ((a[i] == "props" && i + 3 < a.size()) || (a[i] == "show" && i + 1 < a.size())) {
            const bool show = a[i] == "show";
            const std::string name = a[i + 1];
            const std::string newName = show ? "" : a[i + 2];
            const std::string rights = show ? "" : a[i + 3];
            i += show ? 1 : 3;
            if (!selectLine(sheet, name)) continue;
            dialogSteps.push_back([=](QDialog& d) {
                if (show) {
                    auto* edit = qobject_cast<QLineEdit*>(osv::ui::findControl(&d, 4018));
                    say("props " + (edit ? edit->text().toStdString() : "?") + " " + hex(rightsOf(d)));
                    d.reject();
                    return;
                }
                setText(d, 4018, newName);
                if (rights != "-") {
                    // The boxes are stored only from a page that was shown.
                    if (auto* props = qobject_cast<osv::ui::PropertySheet*>(&d))
                        for (int p = 0; p < props->pageCount(); ++p)
                            if (props->page(p)->dialogId() == 3115) props->setCurrentPage(p);
                    const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(rights, nullptr, 16));
                    for (std::uint32_t b = 0; b < 8; ++b)
                        if (auto* box = qobject_cast<QCheckBox*>(osv::ui::findControl(&d, 4025 + b)))
                            box->setChecked((bits >> b) & 1u);
                }
                click(d, 1);
            });
            click(sheet, kButtonUserProperties);
        } else if (a[i] == "new-password" && i + 2 < a.size()) {
            const std::string name = a[i + 1], password = a[i + 2];
            i += 2;
            if (!selectLine(sheet, name)) continue;
            // Properties, New Password, the password twice, OK and OK.
            dialogSteps.push_back([](QDialog& d) {
                click(d, 4021);
                click(d, 1);
            });
            dialogSteps.push_back([password](QDialog& d) {
                setText(d, 4033, password);
                setText(d, 4034, password);
                click(d, 1);
            });
            click(sheet, kButtonUserProperties);
        } else if ((a[i] == "guest" && i + 2 < a.size()) || (a[i] == "logons" && i + 1 < a.size())) {
            const bool typed = a[i] == "guest";
            const std::string name = a[i + 1], logons = typed ? a[i + 2] : "";
            i += typed ? 2 : 1;
            if (!selectLine(sheet, name)) continue;
            dialogSteps.push_back([typed, logons](QDialog& d) {
                if (!typed) {
                    auto* edit = qobject_cast<QLineEdit*>(osv::ui::findControl(&d, 4023));
                    say("logons " + (edit ? edit->text().toStdString() : "?"));
                    d.reject();
                    return;
                }
                setText(d, 4023, logons);
                click(d, 1);
                if (!d.isVisible()) return;
                say("kept");
                d.reject();
            });
            click(sheet, kButtonUserProperties);
        } else if (a[i] == "key" && i + 1 < a.size()) {
            if (!selectLine(sheet, a[++i])) continue;
            dialogSteps.push_back([](QDialog& d) {
                auto* key = qobject_cast<QPlainTextEdit*>(osv::ui::findControl(&d, 4017));
                auto* size = qobject_cast<QLabel*>(osv::ui::findControl(&d, 4153));
                say("key " + (key ? key->toPlainText().toStdString() : "?") + " size " +
                    (size ? size->text().toStdString() : "?"));
                d.reject();
            });
            const bool keyChain = sheet.currentPageWidget()->dialogId() == kPageKeyChain;
            click(sheet, keyChain ? kButtonKeyChainProperties : kButtonUserProperties);
        } else if (a[i] == "remove" && i + 1 < a.size()) {
            if (!selectLine(sheet, a[++i])) continue;
            answers.push_back(osv::win::kIdYes);
            const bool keyChain = sheet.currentPageWidget()->dialogId() == kPageKeyChain;
            click(sheet, keyChain ? kButtonRemoveKeyChain : kButtonRemoveUser);
        } else if (a[i] == "export" && i + 3 < a.size()) {
            if (!selectLine(sheet, a[i + 1])) continue;
            chooseFile(a[i + 2]);
            // Export with Private Key: Yes or No.
            const std::uint32_t answer = a[i + 3] == "y" ? 4137 : 4136;
            dialogSteps.push_back([answer](QDialog& d) { click(d, answer); });
            i += 3;
            click(sheet, kButtonExportUser);
        } else if (a[i] == "kc-import" && i + 1 < a.size()) {
            goTo(sheet, kPageKeyChain);
            chooseFile(a[++i]);
            click(sheet, kButtonAddKeyChain);
        } else if ((a[i] == "download" && i + 2 < a.size()) || (a[i] == "kc-download" && i + 1 < a.size())) {
            const bool keyChain = a[i] == "kc-download";
            if (keyChain) {
                goTo(sheet, kPageKeyChain);
            } else {
                chooseType(sheet, a[++i]);
            }
            const std::string name = a[++i];
            // Add User's Download; the list's step is dropped again when the
            // list never opened (its message ended the download).
            auto listStep = std::make_shared<bool>(false);
            dialogSteps.push_back([listStep](QDialog& d) {
                click(d, 4007);
                if (!*listStep && !dialogSteps.empty()) dialogSteps.pop_front();
                if (d.isVisible()) d.reject();
            });
            dialogSteps.push_back([listStep, name](QDialog& d) {
                *listStep = true;
                std::string names = "offered";
                bool found = false;
                if (auto* list = qobject_cast<QListWidget*>(osv::ui::findControl(&d, 4013)))
                    for (int r = 0; r < list->count(); ++r) {
                        names += " " + list->item(r)->text().toStdString();
                        if (list->item(r)->text().compare(QString::fromStdString(name),
                                                          Qt::CaseInsensitive) == 0) {
                            list->setCurrentRow(r);
                            found = true;
                        }
                    }
                say(names);
                if (found) click(d, 1);
                if (d.isVisible()) d.reject();
            });
            click(sheet, keyChain ? kButtonAddKeyChain : kButtonAddUser);
        } else if (a[i] == "add") {
            const bool keyChain = sheet.currentPageWidget()->dialogId() == kPageKeyChain;
            click(sheet, keyChain ? kButtonAddKeyChain : kButtonAddUser);
        } else if (a[i] == "goto" && i + 1 < a.size()) {
            goTo(sheet, static_cast<std::uint32_t>(std::stoul(a[++i])));
        } else if (a[i] == "apply") {
            sheet.pressApply();
        } else if (a[i] == "lines") {
            std::string line = "lines " + std::to_string(sheet.currentPageWidget()->dialogId());
            if (QListWidget* list = userList(sheet))
                for (int r = 0; r < list->count(); ++r)
                    line += " " + list->item(r)->text().toStdString() +
                            (list->item(r)->data(Qt::UserRole).toUInt() == 3124 ? "*" : "");
            say(line);
        } else if (a[i] == "cancel-load") {
            // The loading dialog lets events through between users.
            QTimer::singleShot(0, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "3126" && w->isVisible()) {
                        say("loading " +
                            std::to_string(
                                qobject_cast<QProgressBar*>(osv::ui::findControl(w, 4151))->maximum()));
                        click(*w, 2);
                    }
            });
            goTo(sheet, kPageKeyChain);
            QApplication::processEvents();
            say(sheet.isVisible() ? "sheet open" : "sheet closed");
        } else if (a[i] == "current") {
            say("current " + std::to_string(sheet.currentPageWidget()->dialogId()));
        } else if (a[i] == "ok") {
            sheet.pressOk();
            if (sheet.isVisible()) say("page " + std::to_string(sheet.currentPageWidget()->dialogId()));
        }
    }
    if (sheet.isVisible()) sheet.pressCancel();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    osv::win::setMessageBoxHandler([](const osv::win::MessageBoxRequest& r) {
        say("box " + r.text);
        if (answers.empty()) return osv::win::defaultAnswer(r.style);
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    });
    watchDialogs();
    osv::ui::setFileDialogHandler([](const osv::ui::FileDialogRequest& r) -> std::optional<std::string> {
        say("file " + r.title);
        if (chosenFiles.empty()) return std::nullopt;
        std::string path = chosenFiles.front();
        chosenFiles.pop_front();
        return path;
    });
    std::vector<std::string> actions(argv + 1, argv + argc);
    // "/k <file>" first: the program's own command line.
    CommandLine commandLine;
    if (actions.size() >= 2 && actions[0] == "/k") {
        commandLine = parseCommandLine(joinArguments({actions[0], actions[1]}));
        actions.erase(actions.begin(), actions.begin() + 2);
    }
    auto library = makeProgramLibrary();
    const int status =
        RunControlCenterSheet(*library, commandLine, [&](ControlCenterSheet& s) { runActions(s, actions); });
    if (std::find(actions.begin(), actions.end(), "config") != actions.end()) {
        tdKVXVALIDATE v{};
        tdKVXWSCONFIG c{};
        KVXIntlInit(1, &v);
        KVXWSConfigGet(&c, &v);
        say("config " + std::to_string(c.maxPasswordLife) + " " + std::to_string(c.minPasswordLife) + " " +
            std::to_string(c.minPasswordLength) + " " + std::to_string(c.historyDepth) + " " +
            std::to_string(c.rsaKeySizeNew) + " " + std::to_string(c.auditing));
        KVXTerm(&v);
    }
    return status;
}

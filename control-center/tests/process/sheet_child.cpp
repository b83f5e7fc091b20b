// Child program of the control center's process tests: the sheet on the
// shared security library, driven by the actions named on the command line
// as a person would drive it, on the offscreen platform.
//
//   mirka_sheet_child <action>...
//     password <old> <new>         types the three edits of Change Password
//     rules <max> <min> <len> <n>  types the four edits of Password Rules
//     keysize <bits>               types the key size
//     audit <on|off>               sets the audit box (a Space on it)
//     clear-log <ok|cancel>        presses Clear Log, answers the warning
//     ok                           presses OK
//     config                       after the sheet: "config <max> <min> <len>
//                                  <history> <key size> <auditing>"
//
// Says "pages <id>..." when the sheet shows, "box <text>" for each message
// box, "page <id>" when OK leaves the sheet open; ends with the run's status.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "control-center/config_pages_logic.h"
#include "control-center/page_table.h"
#include "control-center/security_library.h"
#include "control-center/widgets/control_center_sheet.h"
#include "platform/ui/control_id.h"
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
    const std::vector<std::string> actions(argv + 1, argv + argc);
    auto library = makeProgramLibrary();
    const int status =
        RunControlCenterSheet(*library, {}, [&](ControlCenterSheet& s) { runActions(s, actions); });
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

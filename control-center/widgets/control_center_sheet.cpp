/*
 * Builds the tabbed sheet from the page ids that fit the session's user, and runs it between the
 * session's start and its end. RunControlCenterSheet starts the session, hands the sheet to the
 * given runner or shows it modally, and then, if the session reports added users, passes
 * runOfferDialog as the callback that asks about the unlock disk. The sheet holds a reference to
 * the session, so it must be gone before the session is.
 */
#include "control-center/widgets/control_center_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/widgets/mirka_pages.h"
#include "platform/ui/control_id.h"
#include "platform/ui/dialog.h"
#include "platform/ui/keyboard.h"
#include "platform/win/message_box.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kOfferDialog = 3123;
constexpr std::uint32_t kCheckDontShow = 4139;

}  // namespace

ControlCenterSheet::ControlCenterSheet(ControlCenterSession& session)
    : ui::PropertySheet(QString::fromStdString(loadString(kStrSheetTitle))), session_(session) {
    setCaptionHelpButton(true);
    int keyChain = -1;
    for (std::uint32_t id : pagesFor(session.user().userClass, session.user().rights)) {
        ui::PropertyPage* page = makePage(id, session);
        if (!page) continue;
        // The count is read before addPage, so it is the index this page is about to get. Ids
        // without a page do not count: if the second of three ids yields none and the Key Chain is
        // the third, its index is 1.
        if (id == kPageKeyChain) keyChain = pageCount();
        addPage(page);
    }
    if (session.commandLine.keyChainImport && keyChain >= 0) setStartPage(keyChain);
    // Every tab in sight: scroll arrows would hide pages and take Tab stops.
    tabBar()->setUsesScrollButtons(false);
    // Measured once the pages are in, because the width hint of the tab bar depends on the tabs it
    // holds.
    setMinimumWidth(tabBar()->sizeHint().width() + 32);
}

int RunControlCenterSheet(SecurityLibrary& library, const CommandLine& commandLine, const SheetRunner& run) {
    bool usersAdded = false;
    {
        ControlCenterSession session(library);
        session.commandLine = commandLine;
        // Zero means the session has started. On failure the session's own problem text, if there
        // is one, is shown in place of the message for the returned id.
        if (const std::uint32_t message = session.start()) {
            if (!session.startProblem().empty())
                win::messageBox(session.startProblem(), loadString(kStrCaption),
                                win::kMbOk | win::kMbIconExclamation);
            else
                ShowMessageById(message);
            return 1;
        }
        {
            // The inner block destroys the sheet and its pages before the offer is made, while the
            // session is still alive.
            ControlCenterSheet sheet(session);
            if (run)
                run(sheet);
            else
                sheet.runModal();
        }
        usersAdded = session.usersAdded;
        // The offer comes before the library stops, as the session's end.
        if (usersAdded) PromptEmergencyUnlockDisk(&runOfferDialog);
    }
    return 0;
}

OfferAnswer runOfferDialog() {
    ui::Dialog dialog(kOfferDialog);
    dialog.setHelp(kHelpProgram);
    dialog.setWindowTitle(QString::fromStdString(loadString(kStrCaption)));
    auto* box = new QVBoxLayout(&dialog);
    auto* first = new QLabel(
        "Users have been added to this system. You should create or update the Emergency UnLock Disk to "
        "include "
        "these new users.",
        &dialog);
    auto* second =
        new QLabel("Click OK to invoke the Emergency UnLock Disk utility, or click Cancel.", &dialog);
    for (QLabel* l : {first, second}) {
        l->setWordWrap(true);
        box->addWidget(l);
    }
    auto* dontShow = new QCheckBox("&Do not show this message in the future.", &dialog);
    ui::setControlId(dontShow, kCheckDontShow);
    box->addWidget(dontShow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    ui::setControlId(buttons->button(QDialogButtonBox::Ok), 1);
    ui::setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &ui::Dialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &ui::Dialog::reject);
    box->addWidget(buttons);
    ui::setTabChain(&dialog, {kCheckDontShow, 1, 2});
    const int answer = dialog.runModal();
    // The box is read whatever button closed the dialog, so a tick also counts together with
    // Cancel.
    return {answer == win::kIdOk, dontShow->isChecked()};
}

}  // namespace osv::mirka

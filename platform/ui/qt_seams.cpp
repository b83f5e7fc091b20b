/*
 * Puts Qt behind the program's seams for file dialogs, beeps and message boxes. The install
 * functions register handlers; a later file request then reaches showQtFileDialog, which runs a
 * modal QFileDialog and answers with a path, or nullopt when there is none.
 */
#include "platform/ui/qt_seams.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "platform/ui/beep_seam.h"
#include "platform/ui/file_dialog_seam.h"
#include "platform/win/qt/message_box_qt.h"

namespace osv::ui {

namespace {

std::optional<std::string> showQtFileDialog(const FileDialogRequest& r) {
    bool save = r.kind == FileDialogRequest::Kind::Save;
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(r.title),
                       QString::fromStdString(r.folder));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // ExistingFile applies only to an open request with mustExist; otherwise a name not yet on
    // disk is accepted.
    dialog.setFileMode(save || !r.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.confirmOverwrite);
    QStringList filters;
    for (const auto& f : parseFileFilter(r.filter)) {
        QStringList patterns;
        for (const auto& p : f.patterns) patterns << QString::fromStdString(p);
        filters << QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
    }
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!r.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    QString proposed = QString::fromStdString(r.proposedName);
    // A proposal such as *.txt is a pattern rather than a name, so it is not preselected.
    if (!proposed.isEmpty() && !proposed.contains('*') && !proposed.contains('?'))
        dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    std::string path = withDefaultExtension(dialog.selectedFiles().front().toStdString(), r.defaultExtension);
    // For a save, mustExist concerns the folder: reports/a.txt is returned only if reports is a
    // directory, otherwise the caller sees the same nullopt as for a cancel.
    if (r.mustExist && save && !QFileInfo(QFileInfo(QString::fromStdString(path)).path()).isDir())
        return std::nullopt;
    return path;
}

}  // namespace

void installQtFileDialogs() {
    setFileDialogHandler(showQtFileDialog);
}

void installQtBeep() {
    setBeepHandler([](std::uint32_t) { QApplication::beep(); });
}

void installQtSeams() {
    installQtFileDialogs();
    installQtBeep();
    win::qt::installQtMessageBoxes();
}

}  // namespace osv::ui

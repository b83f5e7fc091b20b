/*
 * Passes the viewer's fixed texts and control ids to the shared progress dialog, which does all
 * the work.
 */
#include "audit-viewer/ui/load_progress_dlg.h"

#include "audit-viewer/viewer_ids.h"

using namespace osv::tesslor;

CLoadProgressDlg::CLoadProgressDlg(QWidget* view, bool* cancelFlag, long steps)
    : osv::ui::ProgressDialog(kIddLoadProgress, view, tr("Ostrival Audit Log"),
                              tr("Loading entries for Audit Log"), steps, cancelFlag, kIdcLoadBar) {}

#pragma once
// The Log Entry dialog (117): every field of one record of a report, to read.
#include <cstdint>

#include "audit-viewer/audit_doc.h"
#include "platform/ui/dialog.h"

class CLogEntryDlg : public osv::ui::Dialog {
    Q_OBJECT
  public:
    CLogEntryDlg(const CHvAuditDoc& doc, std::int32_t rowKey, QWidget* parent = nullptr);
};

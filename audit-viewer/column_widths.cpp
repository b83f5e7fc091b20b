#include "audit-viewer/column_widths.h"

#include <algorithm>
#include <string>

#include "audit-viewer/audit_doc.h"
#include "audit-viewer/cell_text.h"
#include "audit-viewer/viewer_strings.h"

namespace osv::tesslor {

std::vector<int> ComputeColumnWidths(const CHvAuditDoc& doc, std::span<const std::uint32_t> columns,
                                     const TextMetrics& metrics, int marginFactor) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    for (std::uint32_t id : columns) widths.push_back(metrics.textWidth(loadString(id)));
    const std::size_t count = doc.GetRecordCount();
    for (std::size_t i = 0; i < count; ++i) {
        const HV_AUDITINFO* record = doc.GetRecord(static_cast<std::int32_t>(i));
        if (!record) continue;
        for (std::size_t c = 0; c < columns.size(); ++c)
            widths[c] = std::max(widths[c], metrics.textWidth(cellText(*record, columns[c])));
    }
    for (int& w : widths) w += metrics.averageCharWidth() * marginFactor;
    return widths;
}

}  // namespace osv::tesslor

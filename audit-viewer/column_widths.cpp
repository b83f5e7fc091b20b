/*
 * Works out a width for each requested column from its heading and the texts of the report's
 * records, then adds a margin. Every text goes through ColumnWidth::add, which measures it at once
 * or keeps it by its quick width, and widest() settles the result after the last one. Each column
 * starts with a fresh ColumnWidth, so no widths carry over.
 */
#include "audit-viewer/column_widths.h"

#include <algorithm>
#include <queue>
#include <string>
#include <utility>

#include "audit-viewer/audit_doc.h"
#include "audit-viewer/cell_text.h"
#include "audit-viewer/viewer_strings.h"

namespace osv::tesslor {

namespace {

// How many of a column's quickest-widest texts are measured exactly.
constexpr std::size_t kMeasuredExactly = 32;

// The widest text of one column.
class ColumnWidth {
  public:
    explicit ColumnWidth(const TextMetrics& metrics) : metrics_(metrics) {}

    void add(std::string text) {
        const std::optional<int> quick = metrics_.quickWidth(text);
        if (!quick) {
            widest_ = std::max(widest_, metrics_.textWidth(text));
            return;
        }
        if (candidates_.size() < kMeasuredExactly) {
            candidates_.emplace(*quick, std::move(text));
        } else if (*quick > candidates_.top().first) {
            // The top is the narrowest candidate kept. With 32 held and the narrowest at 40, a
            // text of 50 replaces it and 40 goes into unmeasured_; a text of exactly 40 is turned
            // away below and counts there too.
            unmeasured_ = std::max(unmeasured_, candidates_.top().first);
            candidates_.pop();
            candidates_.emplace(*quick, std::move(text));
        } else {
            unmeasured_ = std::max(unmeasured_, *quick);
        }
    }

    int widest() {
        // Exact measuring waits until here, so texts pushed out of the heap never cost a textWidth
        // call.
        for (; !candidates_.empty(); candidates_.pop())
            widest_ = std::max(widest_, metrics_.textWidth(candidates_.top().second));
        return std::max(widest_, unmeasured_);
    }

  private:
    using Candidate = std::pair<int, std::string>;
    // Reversed on purpose: priority_queue puts its greatest element on top, and this makes that
    // the narrowest.
    struct Narrower {
        bool operator()(const Candidate& a, const Candidate& b) const { return a.first > b.first; }
    };
    const TextMetrics& metrics_;
    int widest_ = 0;
    int unmeasured_ = 0;
    std::priority_queue<Candidate, std::vector<Candidate>, Narrower> candidates_;
};

}  // namespace

std::vector<int> ComputeColumnWidths(const CHvAuditDoc& doc, std::span<const std::uint32_t> columns,
                                     const TextMetrics& metrics, int marginFactor) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    const std::size_t count = doc.GetRecordCount();
    for (std::uint32_t id : columns) {
        ColumnWidth column(metrics);
        // The heading counts like any cell, so a report without records still gets columns as wide
        // as their headings.
        column.add(loadString(id));
        for (std::size_t i = 0; i < count; ++i) {
            const HV_AUDITINFO* record = doc.GetRecord(static_cast<std::int32_t>(i));
            if (record) column.add(cellText(*record, id));
        }
        widths.push_back(column.widest() + metrics.averageCharWidth() * marginFactor);
    }
    return widths;
}

}  // namespace osv::tesslor

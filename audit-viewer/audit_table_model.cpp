/*
 * Presents a report as a Qt table without copying its records: a row is only a row key, and cell
 * text is formed when it is asked for. Rows arrive at once through reload, or in portions through
 * beginFill, appendRecords and endFill; both ways leave out records whose valid field is 0.
 * Sorting turns a column into integer keys, cached until the document's generation changes, and
 * then permutes the row keys. The last sort is remembered and applied again after a reload or a
 * fill.
 */
#include "audit-viewer/audit_table_model.h"

#include <algorithm>

#include "audit-viewer/cell_text.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/sort_keys.h"
#include "audit-viewer/viewer_strings.h"

namespace osv::tesslor {

// The keys of one column for every record of the report, by row key: rows
// compare by the first key, then the second, then the row key, which gives
// exactly CompareAuditRows' order.
struct AuditTableModel::SortKeys {
    std::uint32_t columnId = 0;
    // Indexed by row key, not by table row, so the keys stay usable however the rows are ordered.
    std::vector<std::uint64_t> first;
    const std::vector<std::uint64_t>* second = nullptr;  // the moments, or none
};

// The document cannot be copied, so the model refers to the caller's object, which has to outlive
// it.
AuditTableModel::AuditTableModel(const CHvAuditDoc& doc, QObject* parent)
    : QAbstractTableModel(parent), doc_(doc), columns_(kDefaultColumns.begin(), kDefaultColumns.end()) {
    reload();
}

AuditTableModel::~AuditTableModel() = default;

// SortKeys::second points into moments_, so the two are dropped together; keeping keys_ alone
// would leave dangling pointers.
void AuditTableModel::dropKeys() {
    keys_.clear();
    moments_.reset();
    keysGeneration_ = doc_.generation();
}

void AuditTableModel::reload() {
    beginResetModel();
    dropKeys();
    rows_.clear();
    const std::size_t n = doc_.GetRecordCount();
    rows_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto key = static_cast<std::int32_t>(i);
        if (doc_.GetRecord(key)->valid != 0) rows_.push_back(key);
    }
    endResetModel();
    // Runs after endResetModel because sorting emits its own layout signals, which must not fall
    // inside a reset.
    if (sortedBy_) sortByColumnId(*sortedBy_, sortOrder_);
}

// Empties the table for a fill in portions; the remembered sort is kept for endFill.
void AuditTableModel::beginFill() {
    beginResetModel();
    dropKeys();
    rows_.clear();
    endResetModel();
}

void AuditTableModel::appendRecords(std::size_t from, std::size_t to) {
    to = std::min(to, doc_.GetRecordCount());
    std::vector<std::int32_t> added;
    for (std::size_t i = from; i < to; ++i) {
        const auto key = static_cast<std::int32_t>(i);
        if (doc_.GetRecord(key)->valid != 0) added.push_back(key);
    }
    // beginInsertRows takes an inclusive range and cannot express an empty one. With 10 rows
    // present and 3 added, the range is 10 to 12.
    if (added.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.end(), added.begin(), added.end());
    endInsertRows();
}

// Portions are appended in log order, so the remembered sort is applied once here, not after each
// portion.
void AuditTableModel::endFill() {
    if (sortedBy_) sortByColumnId(*sortedBy_, sortOrder_);
}

// Rows and cached keys stay as they are: keys belong to column ids, not to column positions.
void AuditTableModel::setColumns(std::vector<std::uint32_t> columnIds) {
    beginResetModel();
    columns_ = std::move(columnIds);
    endResetModel();
}

std::int32_t AuditTableModel::rowKey(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return -1;
    return rows_[static_cast<std::size_t>(row)];
}

// A linear search, since rows_ is in display order and not ordered by key; -1 means the record has
// no row.
int AuditTableModel::rowOf(std::int32_t key) const {
    auto it = std::find(rows_.begin(), rows_.end(), key);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

// Builds a column's keys on first use and returns the cached set afterwards. The set is held by
// pointer, so the reference survives growth of keys_ but not dropKeys.
const AuditTableModel::SortKeys& AuditTableModel::keysFor(std::uint32_t columnId) {
    if (keysGeneration_ != doc_.generation()) dropKeys();
    for (const auto& k : keys_)
        if (k->columnId == columnId) return *k;

    const std::size_t n = doc_.GetRecordCount();
    auto record = [&](std::size_t i) -> const HV_AUDITINFO& {
        return *doc_.GetRecord(static_cast<std::int32_t>(i));
    };
    // Computed once and shared as the second key by the columns that need one.
    if (!moments_) {
        moments_ = std::make_unique<std::vector<std::uint64_t>>(n);
        for (std::size_t i = 0; i < n; ++i) (*moments_)[i] = momentKey(record(i).date, record(i).time);
    }

    auto keys = std::make_unique<SortKeys>();
    keys->columnId = columnId;
    keys->second = moments_.get();
    // Replaces each text by its rank, so the sort compares integers instead of folding strings at
    // every comparison.
    auto ranksOf = [&](std::string_view (*field)(const HV_AUDITINFO&)) {
        const std::vector<std::uint32_t> ranks =
            foldedRanks(n, [&](std::size_t i) { return field(record(i)); });
        keys->first.assign(ranks.begin(), ranks.end());
    };
    switch (columnId) {
        case kColumnUser:
            ranksOf(&userOf);
            break;
        case kColumnData1:
            ranksOf(&data1Of);
            break;
        case kColumnData2:
            ranksOf(&data2Of);
            break;
        case kColumnActivity: {
            const std::vector<std::uint32_t> ranks = activityRanks();
            keys->first.resize(n);
            // Records with the same code get the same rank and are then ordered by moment.
            for (std::size_t i = 0; i < n; ++i) keys->first[i] = ranks[record(i).code];
            break;
        }
        case kColumnStatus: {
            const std::uint64_t succeeded = statusRank(1), failed = statusRank(0);
            keys->first.resize(n);
            for (std::size_t i = 0; i < n; ++i) keys->first[i] = record(i).success ? succeeded : failed;
            break;
        }
        case kColumnDate:
            // The moment decides alone; no second key.
            keys->first = *moments_;
            keys->second = nullptr;
            break;
        case kColumnTime:
            // The time of day alone, whatever the dates.
            keys->first.resize(n);
            for (std::size_t i = 0; i < n; ++i) keys->first[i] = WexUtil_TimeToDWORD(&record(i).time);
            keys->second = nullptr;
            break;
        default:
            // Equal first keys leave the order to the moment and then the row key.
            keys->first.assign(n, 0);
            break;
    }
    keys_.push_back(std::move(keys));
    return *keys_.back();
}

bool AuditTableModel::sortByColumnId(std::uint32_t columnId, Qt::SortOrder order) {
    if (!isColumnId(columnId)) return false;
    const SortKeys& keys = keysFor(columnId);

    struct Entry {
        std::uint64_t first, second;
        std::int32_t key;
    };
    std::vector<Entry> entries(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto k = static_cast<std::size_t>(rows_[i]);
        // Row keys index the key vectors: if rows_ is {0, 2, 3}, row 1 reads first[2].
        entries[i] = Entry{keys.first[k], keys.second ? (*keys.second)[k] : 0, rows_[i]};
    }
    // Row keys differ, so no two entries are equal and the order is total.
    auto less = [](const Entry& a, const Entry& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return a.key < b.key;
    };
    // Descending order swaps the arguments, so ties on the first key are reversed as well and the
    // result is the exact mirror of the ascending order.
    if (order == Qt::AscendingOrder)
        std::sort(entries.begin(), entries.end(), less);
    else
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return less(b, a); });

    std::vector<std::int32_t> sorted(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) sorted[i] = entries[i].key;
    sortedBy_ = columnId;
    sortOrder_ = order;
    reorder(std::move(sorted));
    return true;
}

// Expects a permutation of the present rows_, so the row count is the same before and after.
void AuditTableModel::reorder(std::vector<std::int32_t> order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The rows the view holds on to (selection, current row) follow their
    // records to their new places.
    const QModelIndexList held = persistentIndexList();
    if (!held.isEmpty()) {
        // Sized by record count because row keys may skip records without a row. Going from rows
        // {0, 1, 2} to {2, 0, 1} gives newRow {1, 2, 0}, so an index held on row 0 moves to row 1.
        std::vector<int> newRow(doc_.GetRecordCount(), -1);
        for (std::size_t i = 0; i < order.size(); ++i)
            newRow[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        QModelIndexList moved;
        moved.reserve(held.size());
        for (const QModelIndex& i : held) {
            // Reads the old order, so rows_ may be replaced only after this loop.
            const std::int32_t key = rowKey(i.row());
            const int to = key < 0 ? -1 : newRow[static_cast<std::size_t>(key)];
            moved.push_back(to < 0 ? QModelIndex() : index(to, i.column()));
        }
        rows_ = std::move(order);
        changePersistentIndexList(held, moved);
    } else {
        rows_ = std::move(order);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int AuditTableModel::rowCount(const QModelIndex& parent) const {
    // Table cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AuditTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant AuditTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const std::int32_t key = rowKey(index.row());
    if (key < 0 || index.column() >= static_cast<int>(columns_.size())) return {};
    const HV_AUDITINFO* record = doc_.GetRecord(key);
    if (!record) return {};
    ++textsFormed_;
    return QString::fromStdString(cellText(*record, columns_[static_cast<std::size_t>(index.column())]));
}

QVariant AuditTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    return QString::fromStdString(loadString(columns_[static_cast<std::size_t>(section)]));
}

void AuditTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    sortByColumnId(columns_[static_cast<std::size_t>(column)], order);
}

}  // namespace osv::tesslor

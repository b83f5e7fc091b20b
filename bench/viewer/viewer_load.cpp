// Loads a report of every record of an audit log and sorts it by each column,
// then shows it: the table filled in an offscreen report window up to its
// first screen, the column widths worked out in the table's font, and the
// report exported as CSV.
//
//   viewer_load <records> <folder>
//
// The log is written once per size with TRELMARK's own writer (a fake clock
// moving on a few seconds per record, 50 users by their logon records, codes
// of every report category, path-like data texts) and kept in a machine root
// in the folder given; later runs with the same folder reuse it. Prints one
// line:
//   viewer-load records=<n> load_s=<v> sort_<column>_s=<v>... fill_s=<v> widths_s=<v> export_s=<v>
//               peak_rss_mb=<v> bytes_per_record=<v>
#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audit-viewer/audit_doc.h"
#include "audit-viewer/audit_table_model.h"
#include "audit-viewer/column_ids.h"
#include "audit-viewer/column_widths.h"
#include "audit-viewer/report_text.h"
#include "audit-viewer/testing/audit_log_writer.h"
#include "audit-viewer/ui/font_text_metrics.h"
#include "audit-viewer/ui/report_window.h"
#include "platform/win/files.h"

using namespace osv::tesslor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Codes of every report category, so that every record passes a report of
// all categories.
constexpr int kCodes[] = {4, 5, 6, 8, 9, 10, 11, 12, 20, 27, 28, 36, 38, 39, 42, 50, 57, 70, 75, 124};
constexpr int kUsers = 50;
constexpr long kRecordsPerLogon = 40;

bool writeLog(long records) {
    testing::AuditLogWriter w;
    w.at({2019, 1, 1, 0, 0, 0});
    long written = 0;
    for (long i = 0; written < records; ++i) {
        w.advance(std::chrono::seconds(1 + i % 7));
        bool ok;
        if (i % kRecordsPerLogon == 0) {
            ok = w.logon("user" + std::to_string(i / kRecordsPerLogon % kUsers));
        } else {
            const int code = kCodes[i % std::size(kCodes)];
            const std::string path = "/home/user" + std::to_string(i % kUsers) + "/projects/p" +
                                     std::to_string(i % 977) + "/File" + std::to_string(i) + ".txt";
            ok = w.add(code, path, "/srv/share/" + std::to_string(i % 131) + "/Copy.txt");
        }
        if (!ok) return false;
        ++written;
    }
    return w.flush();
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <records> <folder>\n", argv[0]);
        return 2;
    }
    const long records = std::atol(argv[1]);
    // The window is shown off any screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const fs::path root = fs::path(argv[2]) / std::to_string(records);
    fs::create_directories(root);
    ::setenv("OSTRIVAL_ROOT", root.c_str(), 1);
    const fs::path done = root / "log-written";
    if (!fs::exists(done)) {
        fs::remove(testing::auditLogPath());
        if (!writeLog(records)) {
            std::fprintf(stderr, "viewer_load: the log could not be written\n");
            return 1;
        }
        std::ofstream(done) << records << "\n";
    }

    RepOptStruct options;
    options.userName = "All Users";
    options.startDate = {1, 1, 80};
    options.endDate = {12, 31, 198};
    options.endTime = {23, 59, 59};
    options.flags = 0x1F;

    const long before = residentBytes();
    AuditDocument document;
    CHvAuditDoc& doc = document.report();
    auto start = Clock::now();
    if (!doc.Open(&options)) return 1;
    const double load = seconds(start);
    if (static_cast<long>(doc.GetRecordCount()) != records) {
        std::fprintf(stderr, "viewer_load: %zu records loaded, %ld written\n", doc.GetRecordCount(), records);
        return 1;
    }

    AuditTableModel model(doc);
    std::printf("viewer-load records=%ld load_s=%.3f", records, load);
    const char* names[] = {"user", "activity", "status", "date", "time", "data1", "data2"};
    for (std::size_t c = 0; c < kDefaultColumns.size(); ++c) {
        start = Clock::now();
        model.sortByColumnId(kDefaultColumns[c]);
        std::printf(" sort_%s_s=%.3f", names[c], seconds(start));
    }

    // The report window: its table filled and the first screen painted.
    const long after = residentBytes();
    {
        ReportWindow window(&document);
        window.setProgressDelay(1 << 30);
        window.resize(900, 600);
        window.show();
        start = Clock::now();
        window.FillTable();
        window.table()->viewport()->repaint();
        std::printf(" fill_s=%.3f", seconds(start));
        if (window.model()->rowCount() != records) {
            std::fprintf(stderr, "viewer_load: %d rows shown, %ld written\n", window.model()->rowCount(),
                         records);
            return 1;
        }

        const FontTextMetrics metrics(window.table()->font());
        start = Clock::now();
        const std::vector<int> widths =
            ComputeColumnWidths(document.report(), window.model()->columnIds(), metrics, 3);
        std::printf(" widths_s=%.3f", seconds(start));

        const fs::path csv = root / "export.csv";
        start = Clock::now();
        osv::win::replaceFileDurably(csv.string(), reportCsv(*window.model()), 0644);
        std::printf(" export_s=%.3f", seconds(start));
        fs::remove(csv);
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(" peak_rss_mb=%.1f bytes_per_record=%.0f\n", usage.ru_maxrss / 1024.0,
                double(after - before) / double(records));
    return 0;
}

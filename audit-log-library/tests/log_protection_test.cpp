// The driver guards the log against other programs; the library lifts the
// guard only while it has the file open itself.
#include <gtest/gtest.h>

#include <string>

#include "audit-log-library/log_file.h"
#include "audit-log-library/trelmark.h"
#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/testing/temp_root.h"

namespace {

std::string gLogPath;
int gOpenDuringFlush = -1;

// Whether this process may open the log now, as the driver sees it.
bool mayOpen(const std::string& path) {
    const osv::driver::Verdict verdict = osv::driver::ControlClient().open(path);
    if (verdict.allowed) osv::driver::ControlClient().close(path);
    return verdict.allowed;
}

}  // namespace

TEST(LogProtection, LiftedOnlyWhileTheLibraryHasTheLogOpen) {
    osv::testing::TempRoot root;
    osv::driver::testing::ServiceProcess service;
    char path[TRELMARK_PATH_SIZE];
    ASSERT_EQ(ReturnTrelmarkPath(path), 1);
    gLogPath = path;

    CTrelmark log;
    const tagAuditEvent event{12, "/some/file", nullptr, 0};
    ASSERT_EQ(log.AddRecord(&event), 1);
    osv::trelmark::setAfterWriteHook([] { gOpenDuringFlush = mayOpen(gLogPath) ? 1 : 0; });
    ASSERT_EQ(log.WriteFile(), 1);
    osv::trelmark::setAfterWriteHook(nullptr);
    EXPECT_EQ(gOpenDuringFlush, 1);
    EXPECT_FALSE(mayOpen(path));

    {
        CTrelmark reader;
        ASSERT_EQ(reader.OpenFile(path), 1);
        EXPECT_TRUE(mayOpen(path));
        reader.CloseFile();
        EXPECT_TRUE(mayOpen(path));  // until the reader is gone
    }
    EXPECT_FALSE(mayOpen(path));

    // Writing objects that never opened the log for reading leave the guard
    // as it is.
    { CTrelmark writer; }
    EXPECT_FALSE(mayOpen(path));
}

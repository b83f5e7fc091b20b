// Writing records into the shared buffer, flushing it, and purging the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/shared_section.h"
#include "audit-log-library/tests/log_files.h"
#include "audit-log-library/tests/log_holder.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/message_box.h"
#include "platform/win/named_mutex.h"
#include "platform/win/testing/other_user.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"

using namespace osv::trelmark;
using namespace osv::trelmark::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[TRELMARK_PATH_SIZE];
        ASSERT_EQ(ReturnTrelmarkPath(path), 1);
        logPath_ = path;
        boxes_ = 0;
        previousHandler_ = osv::win::setMessageBoxHandler([this](const osv::win::MessageBoxRequest& box) {
            ++boxes_;
            lastBox_ = box.text;
            return osv::win::kIdOk;
        });
    }
    void TearDown() override { osv::win::setMessageBoxHandler(previousHandler_); }

    static std::size_t used() { return auditState()->section().fill().used; }

    static int add(int code, const char* text1 = nullptr, const char* text2 = nullptr) {
        CTrelmark t;
        const tagAuditEvent event{static_cast<int16_t>(code), text1, text2, 0};
        return t.AddRecord(&event);
    }

    static int flush() {
        CTrelmark t;
        return t.WriteFile();
    }

    std::vector<HV_AUDITINFO> readBack() const {
        CTrelmark reader;
        std::vector<HV_AUDITINFO> out;
        if (!reader.OpenFile(logPath_.c_str())) return out;
        HV_AUDITINFO r;
        while (reader.ReadAuditRecord(&r)) out.push_back(r);
        return out;
    }

    osv::testing::TempRoot root_;
    std::string logPath_;
    std::atomic<int> boxes_{0};
    std::string lastBox_;
    osv::win::MessageBoxHandler previousHandler_;
};

// Text of the longest line a record keeps, led by a number.
std::string longLine(int n) {
    std::string text = std::to_string(n) + "-";
    return text + std::string(kMaxLineBytes - text.size(), 'x');
}

int leadingNumber(const char* text) {
    return std::atoi(text);
}

}  // namespace

TEST_F(LogWriterTest, PathsDefaultToTheBootDrive) {
    const fs::path boot = osv::win::MachineRoot::current().bootDir();
    EXPECT_EQ(logPath_, (boot / "__AUDIT.OLG").string());
    char path[TRELMARK_PATH_SIZE];
    ASSERT_EQ(ReturnBootAuditPath(path), 1);
    EXPECT_EQ(std::string(path), (boot / "__BOOTLK.LOG").string());
    ASSERT_EQ(ReturnAuditPath(std::string(300, 'x').c_str(), path), 0);
    EXPECT_STREQ(path, "");
}

TEST_F(LogWriterTest, RecordGoesToTheBufferAndAFlushWritesItScrambled) {
    ASSERT_EQ(add(0, "ABCDE"), 1);
    EXPECT_EQ(used(), 16u);
    EXPECT_FALSE(fs::exists(logPath_));
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(used(), 0u);
    const std::vector<uint8_t> bytes = readLog(logPath_);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()),
              (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 0, 0x0A, 0x0A}));
    std::ifstream raw(logPath_, std::ios::binary);
    EXPECT_EQ(raw.get(), bytes[0] ^ kScrambleMask);
}

TEST_F(LogWriterTest, FlushCreatesAMissingLog) {
    ASSERT_FALSE(fs::exists(logPath_));
    ASSERT_EQ(flush(), 1);
    EXPECT_TRUE(fs::exists(logPath_));
    EXPECT_EQ(fs::file_size(logPath_), 0u);
}

TEST_F(LogWriterTest, EventsAboutTheLogAndCodesOutsideTheTable) {
    const std::string upper = osv::win::toUpper(logPath_);
    EXPECT_EQ(add(18, "/some/file", upper.c_str()), 1);  // dropped
    EXPECT_EQ(add(12, logPath_.c_str()), 1);             // dropped
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(add(1, logPath_.c_str()), 1);  // code 1 has no lines: the text is not looked at
    EXPECT_EQ(add(128, "x"), 0);
    EXPECT_EQ(add(-5, "x"), 0);
    EXPECT_EQ(used(), 9u);
    EXPECT_EQ(CTrelmark().AddRecord(nullptr), 0);
}

TEST_F(LogWriterTest, MissingTextsAndForgedLinesReadBackAsGiven) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(add(58, "BOB", nullptr), 1);  // only the user name: the second line is empty
    ASSERT_EQ(add(18, nullptr, nullptr), 1);
    // A file name with line feeds that would otherwise end the record and
    // start a forged one (a header, then a logon line).
    const std::string forged = "/tmp/a\n\n\x01\x02\x03\x04\x05\x01\x33\x01MALLORY";
    ASSERT_EQ(add(12, forged.c_str()), 1);
    ASSERT_EQ(add(12, "after"), 1);
    ASSERT_EQ(flush(), 1);
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].code, 58);
    EXPECT_STREQ(r[1].data1, "BOB");
    EXPECT_STREQ(r[1].data2, "");
    EXPECT_EQ(r[2].code, 18);
    EXPECT_STREQ(r[2].data1, "");
    EXPECT_EQ(r[3].code, 12);
    EXPECT_STREQ(r[3].data1, "/tmp/a\xE2\x90\xA4\xE2\x90\xA4\x01\x02\x03\x04\x05\x01\x33\x01MALLORY");
    EXPECT_STREQ(r[3].user, "BOB");
    EXPECT_STREQ(r[4].data1, "after");
}

TEST_F(LogWriterTest, AtTheThresholdTheNextRecordFlushesFirst) {
    const std::string text(600, 'f');
    while (used() < kFlushThreshold) ASSERT_EQ(add(18, text.c_str(), text.c_str()), 1);
    EXPECT_FALSE(fs::exists(logPath_));
    const std::size_t before = used();
    ASSERT_EQ(add(0, "ABCDE"), 1);
    EXPECT_EQ(fs::file_size(logPath_), before);
    EXPECT_EQ(used(), 16u);
    // The largest record fits whatever the buffer held below the threshold.
    const std::string huge(5000, 'h');
    while (used() < kFlushThreshold) ASSERT_EQ(add(18, huge.c_str(), huge.c_str()), 1);
    EXPECT_LE(used(), kBufferSize);
}

TEST_F(LogWriterTest, FailedFlushKeepsTheRecordsAndReportsIt) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(add(12, "one"), 1);
    const std::size_t held = used();
    // The log cannot be opened: a folder stands in its way.
    fs::create_directory(logPath_);
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(used(), held);
    fs::remove(logPath_);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(readBack().size(), 2u);
    EXPECT_EQ(boxes_, 0);
}

TEST_F(LogWriterTest, ShortWriteLeavesNoPartOfARecordAndShowsOneBoxOutsideTheLocks) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(flush(), 1);
    const auto sizeBefore = fs::file_size(logPath_);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(add(12, "some file name that takes room"), 1);
    const std::size_t held = used();

    // The box must be shown with no mutex of the library held: another thread
    // can take both at once.
    std::atomic<bool> locksFree{false};
    osv::win::setMessageBoxHandler([&](const osv::win::MessageBoxRequest& box) {
        ++boxes_;
        lastBox_ = box.text;
        std::thread other([&] {
            auto log = osv::win::NamedMutex::openOrCreate(kLogMutexName);
            auto buffer = osv::win::NamedMutex::openOrCreate(kBufferMutexName);
            const bool free = log.lock(0ms) == osv::win::LockResult::Acquired &&
                              buffer.lock(0ms) == osv::win::LockResult::Acquired;
            locksFree = free;
            buffer.unlock();
            log.unlock();
        });
        other.join();
        return osv::win::kIdOk;
    });

    // The file may grow by 100 bytes only: the write comes out short.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = sizeBefore + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(flush(), 0);
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(fs::file_size(logPath_), sizeBefore);
    EXPECT_EQ(used(), held);
    EXPECT_EQ(boxes_, 1);
    EXPECT_EQ(lastBox_, "Error writing to audit log. You may be out of disk space.");
    EXPECT_TRUE(locksFree);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(readBack().size(), 21u);
}

TEST_F(LogWriterTest, EventsWaitTheirTurnWhileAnotherHoldsTheLog) {
    // Another owner (a thread stands for the collection agent) holds the log
    // mutex while it copies the log.
    std::atomic<bool> held{false}, release{false};
    std::thread agent([&] {
        auto mutex = osv::win::NamedMutex::openOrCreate(kLogMutexName);
        ASSERT_EQ(mutex.lock(0ms), osv::win::LockResult::Acquired);
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        mutex.unlock();
    });
    while (!held) std::this_thread::sleep_for(1ms);

    // Records go into the buffer, past the threshold, without waiting.
    const std::string text(300, 'r');
    int added = 0;
    const auto start = std::chrono::steady_clock::now();
    while (used() + 320 <= kBufferSize) {
        ASSERT_EQ(add(12, (std::to_string(added) + text).c_str()), 1);
        ++added;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_GT(used(), kFlushThreshold);
    EXPECT_FALSE(fs::exists(logPath_));

    // The next one does not fit: it waits for the log, then flushes and goes in.
    release = true;
    ASSERT_EQ(add(12, (std::to_string(added) + text).c_str()), 1);
    ++added;
    agent.join();
    ASSERT_EQ(flush(), 1);
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), static_cast<std::size_t>(added));
    for (int i = 0; i < added; ++i)
        EXPECT_EQ(std::string(r[i].data1).substr(0, std::to_string(i).size()), std::to_string(i));
}

TEST_F(LogWriterTest, AskedFlushGivesUpAfterASecondAndKeepsTheRecords) {
    ASSERT_EQ(add(12, "waiting"), 1);
    std::atomic<bool> held{false}, done{false};
    std::thread agent([&] {
        auto mutex = osv::win::NamedMutex::openOrCreate(kLogMutexName);
        ASSERT_EQ(mutex.lock(0ms), osv::win::LockResult::Acquired);
        held = true;
        while (!done) std::this_thread::sleep_for(1ms);
        mutex.unlock();
    });
    while (!held) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(CTrelmark().PurgeFile(), 0);
    done = true;
    agent.join();
    EXPECT_GT(used(), 0u);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(readBack().size(), 1u);
}

TEST_F(LogWriterTest, WriteFileOfBytesScramblesThemInPlaceAndAppends) {
    std::vector<uint8_t> rec = record(12, {1999, 1, 2, 3, 4, 5}, {"given"});
    const std::vector<uint8_t> plain = rec;
    CTrelmark t;
    ASSERT_EQ(t.WriteFile(reinterpret_cast<char*>(rec.data()), static_cast<unsigned short>(rec.size())), 1);
    EXPECT_EQ(rec[0], plain[0] ^ kScrambleMask);
    EXPECT_EQ(readLog(logPath_), plain);
}

TEST_F(LogWriterTest, PurgeLeavesOneCurrentUserRecord) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(add(12, "f"), 1);
    ASSERT_EQ(add(51, "BOB"), 1);
    ASSERT_EQ(add(4, "MALLORY"), 1);  // a failed logon names no user
    ASSERT_EQ(add(1), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(CTrelmark().PurgeFile(), 1);
    const std::vector<uint8_t> bytes = readLog(logPath_);
    ASSERT_EQ(bytes.size(), 8u + 3 + 2 + 1);
    EXPECT_EQ(bytes[6], 58);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 11), "BOB");
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].user, "BOB");
    EXPECT_STREQ(r[0].data1, "BOB");
}

TEST_F(LogWriterTest, PurgeWithoutALogonLeavesNoLog) {
    ASSERT_EQ(add(12, "f"), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(CTrelmark().PurgeFile(), 1);
    EXPECT_FALSE(fs::exists(logPath_));
    ASSERT_EQ(CTrelmark().PurgeFile(), 1);  // nothing to purge
    EXPECT_FALSE(fs::exists(logPath_));
}

TEST_F(LogWriterTest, PurgeKeepsEventsThatWereStillInTheBuffer) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(add(12, "old"), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(add(12, "buffered"), 1);
    ASSERT_EQ(CTrelmark().PurgeFile(), 1);
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 58);
    EXPECT_STREQ(r[1].data1, "buffered");
    EXPECT_STREQ(r[1].user, "ALICE");
    EXPECT_EQ(used(), 0u);
}

TEST_F(LogWriterTest, StartAndStopOfAuditing) {
    CTrelmark t;
    ASSERT_EQ(add(12, "left from before"), 1);
    EXPECT_EQ(t.PrepareToAudit(), 1);
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(readBack().size(), 1u);
    ASSERT_EQ(add(12, "during"), 1);
    EXPECT_EQ(t.StopAudit(), 1);
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(readBack().size(), 2u);
    EXPECT_EQ(t.CreateMutexA(), 1);
    t.CloseMutex();
    tagHVTIMESTAMP stamp{};
    EXPECT_EQ(t.SystemTimeToAuditTime(&stamp), 1);
    EXPECT_GT(stamp.stamp >> 16, 16000u);  // after 2023
}

TEST_F(LogWriterTest, CollectorThatPurgesUnderItsOwnLockLosesNothingAddedMeanwhile) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(add(12, "copied"), 1);
    ASSERT_EQ(flush(), 1);

    // The collector takes the log mutex through its own handle, copies the
    // log, and purges before it lets go; events raised during the copy wait in
    // the buffer and survive the purge.
    std::atomic<int> stage{0};
    std::vector<std::string> copied;
    std::thread collector([&] {
        auto mutex = osv::win::NamedMutex::openOrCreate(kLogMutexName);
        ASSERT_EQ(mutex.lock(1000ms), osv::win::LockResult::Acquired);
        CTrelmark reader;
        ASSERT_EQ(reader.OpenFile(logPath_.c_str()), 1);
        HV_AUDITINFO r;
        while (reader.ReadAuditRecord(&r)) copied.emplace_back(r.data1);
        stage = 1;
        while (stage != 2) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(reader.PurgeFile(), 1);
        mutex.unlock();
    });
    while (stage != 1) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(add(12, "during the copy"), 1);
    stage = 2;
    collector.join();
    ASSERT_EQ(flush(), 1);

    EXPECT_EQ(copied, (std::vector<std::string>{"", "copied"}));
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 58);
    EXPECT_STREQ(r[0].data1, "ALICE");
    EXPECT_STREQ(r[1].data1, "during the copy");
}

TEST_F(LogWriterTest, ABusyLogHoldsAnEventUpToASecondThenTheProcessKeepsIt) {
    LogHolder holder;
    // Records past what the buffer holds, while the log is busy: none of them
    // may wait for the log longer than about a second in all.
    auto adding = std::async(std::launch::async, [&] {
        int added = 0;
        while (used() + 320 <= kBufferSize)
            EXPECT_EQ(add(12, (std::to_string(added++) + std::string(300, 'r')).c_str()), 1);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(add(12, (std::to_string(added++) + std::string(300, 'r')).c_str()), 1);
        return added;
    });
    const bool ended = adding.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "an event waited for the busy log";
    if (!ended) holder.release();
    const int added = adding.get();
    EXPECT_FALSE(fs::exists(logPath_));

    // Stopping the audit writes what the process kept, after the buffer.
    holder.release();
    EXPECT_EQ(CTrelmark().StopAudit(), 1);
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), static_cast<std::size_t>(added));
    for (int i = 0; i < added; ++i) EXPECT_EQ(leadingNumber(r[i].data1), i);
}

TEST_F(LogWriterTest, OnlyAFullBacklogDropsEventsAndTheNextRecordCountsThem) {
    LogHolder holder;
    // Records of about 1.4 KB: the buffer holds a dozen, the backlog some 750.
    std::vector<int> results;
    auto adding = std::async(std::launch::async, [&] {
        for (int i = 0; i < 900; ++i) results.push_back(add(18, longLine(i).c_str(), longLine(i).c_str()));
    });
    const bool ended = adding.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "an event waited for the busy log";
    if (!ended) holder.release();
    adding.get();
    const int accepted = static_cast<int>(std::count(results.begin(), results.end(), 1));
    const int dropped = static_cast<int>(results.size()) - accepted;
    EXPECT_GT(accepted, 700);
    EXPECT_GT(dropped, 0);
    // Those accepted come first, the dropped ones after.
    EXPECT_EQ(std::count(results.begin(), results.begin() + accepted, 1), accepted);

    holder.release();
    ASSERT_EQ(add(12, "after"), 1);
    ASSERT_EQ(flush(), 1);
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), static_cast<std::size_t>(accepted) + 2);
    for (int i = 0; i < accepted; ++i) EXPECT_EQ(leadingNumber(r[i].data1), i);
    EXPECT_EQ(r[accepted].code, 12);
    EXPECT_EQ(static_cast<int>(r[accepted].success), 0);
    EXPECT_EQ(std::string(r[accepted].data1), "Audit records lost: " + std::to_string(dropped));
    EXPECT_STREQ(r[accepted + 1].data1, "after");
}

TEST_F(LogWriterTest, FlushGivesUpWhenTheLogFileStaysLockedAndKeepsTheRecords) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(add(12, "waiting"), 1);
    const std::size_t held = used();
    // Someone else holds the log file locked (another opener that denies
    // sharing).
    const int fd = ::open(logPath_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto flushing = std::async(std::launch::async, [] { return flush(); });
    const bool ended = flushing.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the flush waits on the file lock without end";
    if (!ended) ::flock(fd, LOCK_UN);
    EXPECT_EQ(flushing.get(), ended ? 0 : 1);
    ::close(fd);
    if (!ended) return;
    EXPECT_EQ(used(), held);
    ASSERT_EQ(flush(), 1);
    EXPECT_EQ(readBack().size(), 2u);
}

TEST_F(LogWriterTest, TheLogIsReadableByItsOwnerAlone) {
    ASSERT_EQ(add(0, "ALICE"), 1);
    ASSERT_EQ(flush(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(logPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Another user, even with the way to the log open, cannot read it.
    fs::permissions(root_.dir(), fs::perms(0755));
    fs::permissions(fs::path(logPath_).parent_path(), fs::perms(0755));
    const auto other =
        osv::testing::runAsOtherUser([&] { return ::open(logPath_.c_str(), O_RDONLY) < 0 ? 0 : 1; });
    if (other) {
        EXPECT_EQ(*other, 0) << "another user can read the log";
    }

    // A log left readable by others by an earlier version is closed up at
    // the next append.
    ASSERT_EQ(::chmod(logPath_.c_str(), 0644), 0);
    ASSERT_EQ(add(12, "f"), 1);
    ASSERT_EQ(flush(), 1);
    ASSERT_EQ(::stat(logPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogWriterTest, APathWrittenIntoTheSharedSectionIsNeverUsed) {
    // Whoever can write the section cannot make the library append to, or
    // cut, a file of their choosing.
    const fs::path victim = root_.dir() / "victim.txt";
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(add(12, "chosen line"), 1);
    const SharedSection s = auditState()->section();
    CTrelmark writer;  // the field is written when an object is made
    s.setLogPath(victim.string());
    ASSERT_EQ(writer.WriteFile(), 1);
    ASSERT_EQ(add(12, "second"), 1);
    // A flush "in progress" that would be cut back to nothing.
    CTrelmark recoverer;
    s.setLogPath(victim.string());
    s.setFlushSizeBefore(0);
    s.setFill({static_cast<std::uint16_t>(used()), static_cast<std::uint16_t>(used())});
    recoverer.WriteFile();
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_TRUE(fs::exists(logPath_));
}

namespace {

// Writes the file of a section whose last holder was killed: `buffer` as its
// records (`used` of them counted), a flush of them in progress when it died
// (`pending`), the log's size before that flush.
void leaveSection(const std::vector<uint8_t>& buffer, std::uint16_t used, std::uint16_t pending,
                  std::int64_t sizeBefore) {
    std::vector<uint8_t> bytes(kSectionSize, 0);
    osv::win::storeU16(bytes.data() + kFillOffset, used);
    osv::win::storeU16(bytes.data() + kFillOffset + 2, pending);
    std::copy(buffer.begin(), buffer.end(), bytes.begin() + kBufferOffset);
    osv::win::storeU64(bytes.data() + kFlushSizeOffset, static_cast<std::uint64_t>(sizeBefore));
    const std::string path = "/nowhere/else.log";
    std::copy(path.begin(), path.end(), bytes.begin() + kPathOffset);
    const fs::path file = osv::win::MachineRoot::current().objectPath(kSectionName);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    fs::permissions(file, fs::perms(0600));
}

}  // namespace

TEST_F(LogWriterTest, ASectionLeftByAKilledLastHolderIsCutBackAndWrittenAtTheNextOpen) {
    // The log as it was before the dead holder's flush began.
    std::vector<uint8_t> before = record(0, {1999, 1, 2, 3, 4, 5}, {"ALICE"});
    writeLog(logPath_, before);
    // Its buffer: two whole records and the start of a third that a crash of
    // the machine left damaged.
    std::vector<uint8_t> buffer = record(12, {1999, 1, 2, 3, 4, 6}, {"first"});
    appendBytes(buffer, record(12, {1999, 1, 2, 3, 4, 7}, {"second"}));
    const std::size_t whole = buffer.size();
    appendBytes(buffer, {1, 2, 3, 4, 5, 0, 0x8C, 0, 'x'});
    // It died inside its flush, with part of the buffer already in the log.
    std::vector<uint8_t> logNow = before;
    logNow.insert(logNow.end(), buffer.begin(), buffer.begin() + 20);
    writeLog(logPath_, logNow);
    leaveSection(buffer, static_cast<std::uint16_t>(buffer.size()), static_cast<std::uint16_t>(buffer.size()),
                 static_cast<std::int64_t>(before.size()));

    // The next process to open the section writes what it held.
    CTrelmark next;
    const std::vector<uint8_t> expected = [&] {
        std::vector<uint8_t> b = before;
        b.insert(b.end(), buffer.begin(), buffer.begin() + whole);
        return b;
    }();
    EXPECT_EQ(readLog(logPath_), expected);
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(auditState()->section().fill().pending, 0);
    const std::vector<HV_AUDITINFO> r = readBack();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_STREQ(r[2].data1, "second");
    EXPECT_FALSE(fs::exists("/nowhere/else.log"));
}

TEST_F(LogWriterTest, ALeftoverSectionThatMakesNoSenseIsDropped) {
    writeLog(logPath_, record(0, {1999, 1, 2, 3, 4, 5}, {"ALICE"}));
    const auto sizeBefore = fs::file_size(logPath_);
    leaveSection(std::vector<uint8_t>(100, 0x41), 40000, 0, 0);
    ASSERT_EQ(add(12, "after"), 1);
    EXPECT_EQ(used(), record(12, {1999, 1, 2, 3, 4, 5}, {"after"}).size());
    EXPECT_EQ(fs::file_size(logPath_), sizeBefore);
}

// The operations whose buffers do something unusual, the stream request, and
// the handle shared by many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/device_names.h"
#include "platform/driver/records.h"
#include "platform/win/byte_order.h"
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/tests/fake_driver.h"

namespace osv::driver {
namespace {

using testing::FakeDriver;
using testing::FakeTransport;

// Pins down the operations that do not fit a plain request and answer: an index carried in a size
// field, a result written into the input buffer, a declared size of zero, a message that the
// client unpacks into its own memory. The fixture's driver is present, setAnswer scripts its
// replies, and lastCall shows the request that arrived. Later tests break or close connections and
// use Gate to hold calls inside the fake, which shows that a connection belongs to the calling
// thread.
Bytes word(std::uint32_t v) {
    Bytes b(4);
    osv::win::storeU32(b.data(), v);
    return b;
}

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

class Quirks : public ::testing::Test {
  protected:
    Quirks() { driver->setPresent(true); }
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    DriverClient client{std::make_shared<FakeTransport>(driver)};
};

TEST_F(Quirks, InitializeAnswerOtherThanOneFailsButReachesTheCaller) {
    for (std::uint32_t answer : {1u, 7u, 0u}) {
        driver->setAnswer([answer](const IoRequest&) { return IoReply{true, 4, {}, word(answer)}; });
        // A value that is none of the scripted answers, so the comparison below proves that the
        // caller's word was written even when the call fails, including for an answer of 0.
        std::uint32_t got = 99;
        EXPECT_EQ(client.initialize(0xABCD, &got), answer == 1 ? kSkOk : kSkFailed);
        EXPECT_EQ(got, answer);
        EXPECT_EQ(osv::win::loadU32(driver->lastCall().in.data()), 0xABCDu);
    }
}

TEST_F(Quirks, EnumerationsCarryTheIndexInASizeAndEndPastTheLast) {
    const std::vector<std::pair<std::string, std::string>> entries = {{"/a/One", "/a/ONE~1"},
                                                                      {"/b/Two", "/b/TWO"}};
    driver->setAnswer([&](const IoRequest& q) {
        const bool folders = q.code == controlCode(Op::EnumQuivaneFolder);
        // The index has no field of its own. The folder call puts it in the declared input size
        // and the file call in the declared output size, so the fake must pick by control code.
        const std::uint32_t index = folders ? q.inDeclared : q.outDeclared;
        if (index >= entries.size()) return IoReply{false, 0, {}, {}};
        // The third field goes into the caller's input buffer and the fourth into the output
        // buffer, so one reply delivers both paths of a pair.
        IoReply a{true, 0, text(entries[index].first), text(entries[index].second)};
        a.bytesReturned = static_cast<std::uint32_t>(a.out.size());
        return a;
    });

    std::vector<std::pair<std::string, std::string>> folders;
    char first[261], second[261];
    std::uint32_t i = 0;
    for (; client.enumQuivaneFolder(i, first, second, sizeof second) == kSkOk; ++i)
        folders.emplace_back(first, second);
    EXPECT_EQ(folders, entries);
    EXPECT_EQ(driver->lastCall().inDeclared, 2u);
    EXPECT_EQ(driver->lastCall().inRoom, 261u) << "the first path is written into the input buffer";

    std::vector<std::pair<std::string, std::string>> files;
    for (i = 0; client.enumFileObject(first, second, i) == kSkOk; ++i) files.emplace_back(first, second);
    EXPECT_EQ(files, entries);
    EXPECT_EQ(driver->lastCall().outDeclared, 2u);
    EXPECT_EQ(driver->lastCall().inDeclared, 260u);
}

TEST_F(Quirks, QuerySubstSendsTheLowByteAndNeedsAnAnswer) {
    // Success with zero bytes: the call itself worked, yet this operation treats an empty answer
    // as a failure and leaves the path alone.
    driver->setAnswer([](const IoRequest&) { return IoReply{true, 0, {}, {}}; });
    char path[260] = "untouched";
    EXPECT_EQ(client.querySubst(0x1203, path), kSkFailed);
    // 0x1203 is cut to its low byte, 0x03, and one byte travels.
    EXPECT_EQ(driver->lastCall().in, Bytes{0x03});
    EXPECT_STREQ(path, "untouched");

    driver->setAnswer([](const IoRequest&) { return IoReply{true, 5, {}, text("/mnt")}; });
    EXPECT_EQ(client.querySubst(4, path), kSkOk);
    EXPECT_STREQ(path, "/mnt");
}

TEST_F(Quirks, ScanCarriesTheCommandWhereTheDriverReadsIt) {
    driver->setAnswer([](const IoRequest&) { return IoReply{true, 4, {}, word(0xFFFFFFFF)}; });
    EXPECT_EQ(client.quivaneScan(0x2A, 4179), kSkOk);
    IoRequest q = driver->lastCall();
    EXPECT_EQ(q.in, word(0x2A));
    // The second argument travels in the output buffer, which is filled before the call. A
    // transport that forwarded just the input bytes would lose it.
    EXPECT_EQ(q.out, word(4179));
    EXPECT_EQ(q.outRoom, 4u);
}

TEST_F(Quirks, BootLockCountComesBackThroughTheSecondArgument) {
    std::uint8_t record[260];
    // A nonzero start shows that an empty answer really sets the count to 0. Unlike for
    // QuerySubst, an empty answer is a success here.
    std::uint32_t count = 77;
    driver->setAnswer([](const IoRequest&) { return IoReply{true, 0, {}, {}}; });
    EXPECT_EQ(client.getBootLockLogon(record, &count), kSkOk);
    EXPECT_EQ(count, 0u) << "nobody logged on at the boot lock";
    // The declared room is 0 although a record of 260 bytes is accepted below, so the declared
    // size says nothing about the real room.
    EXPECT_EQ(driver->lastCall().outDeclared, 0u);

    BootLockLogon logon;
    logon.set("ann", "pw", false);
    Bytes raw(logon.bytes().begin(), logon.bytes().end());
    driver->setAnswer([&](const IoRequest&) { return IoReply{true, 260, {}, raw}; });
    EXPECT_EQ(client.getBootLockLogon(record, &count), kSkOk);
    EXPECT_EQ(count, 260u);
    EXPECT_EQ(std::memcmp(record, raw.data(), 260), 0);
}

TEST_F(Quirks, LongNameMayReuseTheInputBuffer) {
    driver->setAnswer([](const IoRequest& q) {
        std::string in(reinterpret_cast<const char*>(q.in.data()));
        Bytes out = text(in + "/Long Name");
        return IoReply{true, static_cast<std::uint32_t>(out.size()), {}, out};
    });
    char path[260] = "/x";
    // Input and output are one array, so the client must have finished with the input before it
    // stores the answer there.
    EXPECT_EQ(client.getLFN(path, path), kSkOk);
    EXPECT_STREQ(path, "/x/Long Name");
}

// The caller uses the long form in place: an answer without its zero would
// be a path cut short, so the call fails and the path stays as it was.
TEST_F(Quirks, LongNameWithoutItsZeroFailsAndLeavesThePath) {
    driver->setAnswer([](const IoRequest&) { return IoReply{true, 260, {}, Bytes(260, 'L')}; });
    char path[260] = "/x/LONGNA~1";
    EXPECT_EQ(client.getLFN(path, path), kSkFailed);
    EXPECT_STREQ(path, "/x/LONGNA~1");
}

// The stream record names the sizes of the buffers the client makes for the
// agent; sizes beyond what a stream message carries are refused, not
// allocated.
TEST_F(Quirks, StreamRequestWithImpossibleSizesIsRefused) {
    struct Case {
        const char* name;
        std::uint32_t output;
        std::uint32_t labelLength;
    };
    // (1 << 20) + 1 is 1048577, one byte more than a region, which tests the limit from just
    // above. The other row is the largest 32-bit value.
    const Case cases[] = {{"output room of 4 GB", 0xFFFFFFFFu, 2},
                          {"output room past a region", (1u << 20) + 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->setAnswer([&](const IoRequest&) {
            StreamMessage m;
            m.id = 7;
            m.record.code = stream_code::kDecryptPiece;
            m.record.labelLength = c.labelLength;
            // The rest of the record is consistent, with a 2-byte label, 1 data byte at offset 2
            // and a payload of 3 bytes, so the refusal is due to the output size.
            m.record.dataOffset = c.labelLength;
            m.record.dataLength = 1;
            m.record.inputLength = 1;
            m.record.output = c.output;
            m.payload.assign(c.labelLength + 1, 'p');
            return IoReply{true, 0, {}, m.encode()};
        });
        KVXSAFERequest r{};
        EXPECT_EQ(client.readyToCallKVXSAFE(&r, 34), kSkFailed);
        EXPECT_EQ(r.output, nullptr);
    }
}

TEST_F(Quirks, PathsGoWithoutTheirZeroOrPaddedToTheirField) {
    EXPECT_EQ(client.setFileOverride("/data/a.txt"), kSkOk);
    EXPECT_EQ(driver->lastCall().in, Bytes({'/', 'd', 'a', 't', 'a', '/', 'a', '.', 't', 'x', 't'}));

    // A two-byte string passed where 261 bytes are sent: read to its zero only.
    auto shortText = std::make_unique<char[]>(2);
    // A heap block of just 2 bytes lets a memory checker catch a client that copies a fixed 261
    // bytes from it.
    shortText[0] = 'x';
    shortText[1] = 0;
    EXPECT_EQ(client.oldDisableProtection(shortText.get()), kSkOk);
    IoRequest q = driver->lastCall();
    ASSERT_EQ(q.in.size(), 261u);
    EXPECT_EQ(q.in[0], 'x');
    for (std::size_t i = 1; i < 261; ++i) ASSERT_EQ(q.in[i], 0) << i;
}

TEST_F(Quirks, NeverDecryptTableTravelsWholeWithDeclaredSizeZero) {
    NeverDecryptTable t;
    t.programs[3] = "EDIT.EXE";
    Bytes table = t.encode();
    EXPECT_EQ(client.setNeverDecryptApps(table.data()), kSkOk);
    EXPECT_EQ(driver->lastCall().inDeclared, 0u);
    EXPECT_EQ(driver->lastCall().in, table);
}

TEST_F(Quirks, StreamRequestPointsIntoClientBuffersAndAnswersFromThem) {
    const std::string path = "/data/movie.bin";
    const Bytes label = {'L', 'A', 'B', 'E', 'L'};
    driver->setAnswer([&](const IoRequest& q) {
        if (q.code != controlCode(Op::ReadyToCallKVXSAFE)) return IoReply{true, 0, {}, {}};
        StreamMessage m;
        m.id = 0x1122334455667788ULL;
        m.record.code = stream_code::kStart;
        m.record.labelOffset = 0;
        m.record.labelLength = static_cast<std::uint32_t>(label.size());
        // The payload has no gaps: the 5 label bytes take offsets 0 to 4 and the 15 path bytes
        // take 5 to 19.
        m.record.dataOffset = static_cast<std::uint32_t>(label.size());
        m.record.dataLength = static_cast<std::uint32_t>(path.size());  // no zero on the wire
        // In a request this field is the room offered; in the message the client sends back it is
        // the count produced, 3 below.
        m.record.output = 100;
        m.payload = label;
        m.payload.insert(m.payload.end(), path.begin(), path.end());
        return IoReply{true, 0, {}, m.encode()};
    });

    KVXSAFERequest r{};
    ASSERT_EQ(client.readyToCallKVXSAFE(&r, 34), kSkOk);
    EXPECT_EQ(r.code, 1000u);
    EXPECT_EQ(r.labelLength, 5u);
    EXPECT_EQ(std::memcmp(r.label, "LABEL", 5), 0);
    // Comparing as a C string needs a zero that did not travel, so the client must have added it
    // behind its copy of the data.
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data), path.c_str());
    EXPECT_EQ(r.outputLength, 100u);

    // The agent: the start writes the 662-byte header image over the label
    // bytes (there is room for it) and produces nothing; pretend 3 bytes.
    std::memset(r.label, 'H', kLabelHeaderSize);
    std::memcpy(r.output, "abc", 3);
    r.outputLength = 3;
    r.result = 1;
    ASSERT_EQ(client.kvxsafeComplete(&r, 34), kSkOk);
    IoRequest q = driver->lastCall();
    auto answer = StreamMessage::decode(q.in.data(), q.in.size());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 0x1122334455667788ULL);
    EXPECT_EQ(answer->record.result, 1);
    // r.labelLength was left at 5, so the 662 sent for a start is the client's doing and not taken
    // from the caller's field.
    ASSERT_EQ(answer->record.labelLength, kLabelHeaderSize);
    EXPECT_EQ(answer->payload[answer->record.labelOffset + 661], 'H');
    ASSERT_EQ(answer->record.output, 3u);
    EXPECT_EQ(std::memcmp(&answer->payload[answer->record.outputOffset], "abc", 3), 0);

    // Only one answer per request; a produced count beyond the room is cut.
    EXPECT_EQ(client.kvxsafeComplete(&r, 34), kSkFailed);
}

TEST_F(Quirks, SecondDeviceNameServesWhenTheFirstIsMissing) {
    driver->setOnlyDevice(std::string(kDeviceOsvsk));
    EXPECT_EQ(client.open(), kSkOk);
    // Failed attempts are not listed, so the missing first name leaves no entry. The second open
    // finds the handle open and adds no connection.
    EXPECT_EQ(driver->openedNames(), std::vector<std::string>{std::string(kDeviceOsvsk)});
    EXPECT_EQ(client.open(), kSkOk);
    EXPECT_EQ(driver->opens(), 1);
}

TEST_F(Quirks, DriverGoingAwayFailsThenReportsNoDriver) {
    std::uint32_t status = 0;
    driver->setAnswer([](const IoRequest&) { return IoReply{true, 4, {}, word(0)}; });
    ASSERT_EQ(client.queryStatus(&status), kSkOk);

    driver->breakConnections();  // the service restarted: the next call reconnects
    EXPECT_EQ(client.queryStatus(&status), kSkFailed);
    EXPECT_EQ(client.queryStatus(&status), kSkOk);

    driver->breakConnections();
    driver->setPresent(false);  // the service is gone
    // With nothing to reconnect to, two calls fail before the client reports that there is no
    // driver; with the driver present, as above, it was one. The client still keeps looking
    // afterwards, so a returning driver is picked up by the next call.
    EXPECT_EQ(client.queryStatus(&status), kSkFailed);
    EXPECT_EQ(client.queryStatus(&status), kSkFailed);
    EXPECT_EQ(client.queryStatus(&status), kSkNoDriver);
    driver->setPresent(true);
    EXPECT_EQ(client.queryStatus(&status), kSkOk);
}

// A fake "ready" call that blocks until the test lets it go.
class Gate {
  public:
    // Runs on the calling client thread, inside the fake's answer function. Waiting gives up the
    // mutex, so several calls can be held here at once.
    IoReply wait() {
        std::unique_lock lock(mutex_);
        ++inside_;
        // Held calls and the waiting test share one condition variable, so all are woken and check
        // their own condition again; waking a single one could pick the wrong sleeper.
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        --inside_;
        IoReply a{true, 0, {}, {}};
        FileRequest r;
        r.status = kRequestQuit;
        a.out = r.encode();
        return a;
    }
    void waitForInside(int n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return inside_ >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int inside_ = 0;
    bool open_ = false;
};

TEST_F(Quirks, SevenThreadsBlockAtOnceEachOnItsOwnConnection) {
    Gate gate;
    driver->setAnswer([&](const IoRequest& q) {
        if (q.code == controlCode(Op::ReadyToDecrypt)) return gate.wait();
        return IoReply{true, 0, {}, {}};
    });
    std::atomic<int> quits{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 7; ++i) {
        threads.emplace_back([&] {
            std::uint8_t record[815];
            // The status is read only after success, since the record is uninitialized until an
            // answer fills it.
            if (client.readyToDecrypt(record, sizeof record) == kSkOk &&
                osv::win::loadU16(record + file_request::kStatus) == kRequestQuit)
                ++quits;
        });
    }
    // Returns only when seven calls are held at the same moment. A client that put its calls
    // through one connection in turn would hang here.
    gate.waitForInside(7);
    // The other threads still get through while seven are blocked.
    EXPECT_EQ(client.daemonCall(), kSkOk);
    gate.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(quits, 7);
    EXPECT_EQ(driver->opens(), 8) << "one connection per calling thread";
}

TEST_F(Quirks, CloseLeavesACallInProgressAlone) {
    Gate gate;
    driver->setAnswer([&](const IoRequest& q) {
        if (q.code == controlCode(Op::ReadyToEncrypt)) return gate.wait();
        return IoReply{true, 4, {}, word(0)};
    });
    int blockedResult = -1;
    std::uint32_t afterClose = 9;
    int nextResult = -1;
    // Both calls share one thread, so the second one shows what close did to that thread's own
    // connection.
    std::thread worker([&] {
        std::uint8_t record[815];
        blockedResult = client.readyToEncrypt(record, sizeof record);
        nextResult = client.queryStatus(&afterClose);
    });
    // Without this wait, close could run before the worker's call began, and nothing would be in
    // progress.
    gate.waitForInside(1);
    const int opensBefore = driver->opens();
    EXPECT_EQ(client.close(), kSkOk);
    gate.release();
    worker.join();
    EXPECT_EQ(blockedResult, kSkOk) << "the call in progress finished on its own connection";
    EXPECT_EQ(nextResult, kSkOk);
    EXPECT_EQ(driver->opens(), opensBefore + 1)
        << "the handle opened again, on the calling thread's new connection";
}

}  // namespace
}  // namespace osv::driver

// Stream decryption of protected files: the body through Init, Update and
// Final in pieces of every size equals the plaintext, the label is read only
// within the bytes passed, the caller's room is never overrun, and the whole
// way through a real osvskd with a thread playing the agent's stream loop.
#include "security-library/protection/secure_file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/records.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/byte_order.h"
#include "security-library/driver-client/device_transport.h"
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes pattern(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(size);
    for (auto& c : b) c = static_cast<std::uint8_t>(gen());
    return b;
}

// A protected file as stored: its label bytes (to the label length) and its
// encrypted body.
struct Sealed {
    Bytes label;
    Bytes body;
    Bytes header() const { return Bytes(label.begin(), label.begin() + label::kHeaderSize); }
};

Sealed split(const Bytes& file) {
    const std::uint32_t length = win::loadU32(file.data());
    return {Bytes(file.begin(), file.begin() + length), Bytes(file.begin() + length, file.end())};
}

constexpr std::uint16_t kOk = 1;
constexpr std::uint16_t kFailed = 2;
constexpr std::uint16_t kNotMember = 5;
constexpr std::uint16_t kNoLabel = 6;

// Output room for an update of `n` bytes: DES-CBC gives back at most one
// block held from earlier calls.
constexpr std::uint32_t kSlack = 8;

class StreamTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        fs::create_directory(folder);
        service = std::make_unique<osv::driver::testing::ServiceProcess>();
    }
    void TearDown() override {
        setStreamCipherObserver({});
        service.reset();
    }

    // The plaintext encrypted into a protected file under a new label of the
    // current user.
    Sealed seal(const Bytes& plain, std::uint16_t method, const std::string& name = "movie.bin",
                bool autoEncrypt = true) {
        const fs::path p = folder / name;
        writeFile(p, plain);
        tdKVXFILE h{};
        tdKVXVALIDATE st{};
        EXPECT_EQ(KVXLabelConstructor(&h, &st), 1);
        EXPECT_EQ(KVXLabelNew(&h, &st), 1);
        EXPECT_EQ(KVXLabelSetEncryption(&h, method, &st), 1);
        EXPECT_EQ(KVXLabelSetAutoEncrypt(&h, autoEncrypt ? 1 : 0, &st), 1);
        CKVXSecureFile file;
        EXPECT_EQ(file.Encrypt(p.c_str(), &h, nullptr, nullptr, &st), 1) << st.code;
        KVXLabelDestructor(&h, &st);
        return split(readAll(p));
    }
    std::string pathOf(const std::string& name = "movie.bin") { return (folder / name).string(); }

    // The body streamed in pieces of the given sizes (cycled), each update
    // given the room it needs: the plaintext, or what stopped it.
    ::testing::AssertionResult stream(Sealed sealed, const std::vector<std::size_t>& pieces, Bytes& plain,
                                      const std::string& path) {
        CKVXSecureFile file;
        std::uint16_t r =
            file.KVXSAFEDecryptInit(sealed.label.data(), static_cast<std::uint32_t>(sealed.label.size()),
                                    nullptr, 0, nullptr, 0, path.c_str());
        if (r != kOk) return ::testing::AssertionFailure() << "init " << r;
        plain.clear();
        std::size_t at = 0;
        for (std::size_t i = 0; at < sealed.body.size(); ++i) {
            const std::size_t n = std::min(pieces[i % pieces.size()], sealed.body.size() - at);
            Bytes out(n + kSlack);
            std::uint32_t produced = 0;
            r = file.KVXSAFEDecryptUpdate(sealed.body.data() + at, static_cast<std::uint32_t>(n), out.data(),
                                          static_cast<std::uint32_t>(out.size()), &produced);
            if (r != kOk) return ::testing::AssertionFailure() << "update at " << at << ": " << r;
            plain.insert(plain.end(), out.begin(), out.begin() + produced);
            at += n;
        }
        Bytes out(64);
        std::uint32_t produced = 0;
        r = file.KVXSAFEDecryptFinal(nullptr, 0, out.data(), static_cast<std::uint32_t>(out.size()),
                                     &produced);
        if (r != kOk) return ::testing::AssertionFailure() << "final " << r;
        plain.insert(plain.end(), out.begin(), out.begin() + produced);
        return ::testing::AssertionSuccess();
    }

    std::size_t accessErrors() {
        return static_cast<std::size_t>(std::count_if(ws().audit().begin(), ws().audit().end(),
                                                      [](const AuditEvent& e) { return e.code == 12; }));
    }

    fs::path folder = root_.dir() / "Secret";
    std::unique_ptr<osv::driver::testing::ServiceProcess> service;
};

// Both 40-bit methods, in pieces of 1, 4096, 31744 and 70000 bytes and of
// random sizes: the stream gives exactly what Decrypt gives.
TEST_F(StreamTest, PiecesOfEverySizeGiveTheDecryptedPlaintext) {
    std::mt19937 gen(5);
    std::vector<std::size_t> random;
    for (int i = 0; i < 40; ++i) random.push_back(1 + gen() % 90000);
    const std::vector<std::vector<std::size_t>> pieceSizes = {{1}, {4096}, {31744}, {70000}, random};
    for (std::uint16_t method : {1012, 1013}) {
        const Bytes plain = pattern(150001, method);
        const Sealed sealed = seal(plain, method);
        for (const auto& pieces : pieceSizes) {
            SCOPED_TRACE(std::to_string(method) + ", first piece " + std::to_string(pieces[0]));
            Bytes streamed;
            ASSERT_TRUE(stream(sealed, pieces, streamed, pathOf()));
            EXPECT_TRUE(streamed == plain);
        }
        EXPECT_FALSE(streamRunning()) << "the final ends the stream";
        CKVXSecureFile file;
        tdKVXVALIDATE st{};
        char temporary[261];
        ASSERT_EQ(file.Decrypt(pathOf().c_str(), temporary, &st), 1);
        EXPECT_TRUE(readAll(folder / "movie.bin") == plain);
    }
}

// 70000 bytes in one update go to the cipher as 31744, 31744 and 6512
// bytes, none given more room than the caller has left, and the count is
// their sum.
TEST_F(StreamTest, AnUpdateIsCutIntoPiecesTheCipherRecordCarries) {
    const Bytes plain = pattern(70000, 3);
    Sealed sealed = seal(plain, 1012);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> calls;
    setStreamCipherObserver([&](std::uint16_t n, std::uint16_t room) { calls.emplace_back(n, room); });
    CKVXSecureFile file;
    ASSERT_EQ(file.KVXSAFEDecryptInit(sealed.label.data(), static_cast<std::uint32_t>(sealed.label.size()),
                                      nullptr, 0, nullptr, 0, pathOf().c_str()),
              kOk);
    Bytes out(70000);
    std::uint32_t produced = 0;
    ASSERT_EQ(file.KVXSAFEDecryptUpdate(sealed.body.data(), 70000, out.data(), 70000, &produced), kOk);
    using Call = std::pair<std::uint16_t, std::uint16_t>;
    EXPECT_EQ(calls, (std::vector<Call>{{31744, 32768}, {31744, 32768}, {6512, 6512}}));
    EXPECT_EQ(produced, 70000u);
    EXPECT_TRUE(out == plain);
    ASSERT_EQ(file.KVXSAFEDecryptFinal(nullptr, 0, out.data(), 0, &produced), kOk);
    EXPECT_EQ(produced, 0u);
}

// Room less than the input and what the cipher held back: 2, not a byte
// written, and the stream goes on as if the call had not been made.
TEST_F(StreamTest, RoomTooSmallIsRefusedWithNothingWritten) {
    for (std::uint16_t method : {1012, 1013}) {
        SCOPED_TRACE(method);
        const Bytes plain = pattern(5000, method);
        Sealed sealed = seal(plain, method);
        CKVXSecureFile file;
        ASSERT_EQ(
            file.KVXSAFEDecryptInit(sealed.label.data(), static_cast<std::uint32_t>(sealed.label.size()),
                                    nullptr, 0, nullptr, 0, pathOf().c_str()),
            kOk);
        Bytes streamed;
        std::uint32_t produced = 0;
        // The first 1000 bytes with room for exactly them.
        Bytes out(1000);
        ASSERT_EQ(file.KVXSAFEDecryptUpdate(sealed.body.data(), 1000, out.data(), 1000, &produced), kOk);
        streamed.insert(streamed.end(), out.begin(), out.begin() + produced);
        // DES-CBC now holds its last block back: room for the input alone
        // is too small; RC4 holds nothing, so one byte less is.
        const std::size_t n = 3000;
        const std::uint32_t tooSmall = method == 1013 ? n : n - 1;
        Bytes guarded(n + 100, 0xA5);
        produced = 77;
        EXPECT_EQ(
            file.KVXSAFEDecryptUpdate(sealed.body.data() + 1000, n, guarded.data(), tooSmall, &produced),
            kFailed);
        EXPECT_EQ(produced, 0u);
        EXPECT_TRUE(std::all_of(guarded.begin(), guarded.end(), [](std::uint8_t b) { return b == 0xA5; }));
        // Again with the room it needs, then the rest in the final call.
        ASSERT_EQ(
            file.KVXSAFEDecryptUpdate(sealed.body.data() + 1000, n, guarded.data(), n + kSlack, &produced),
            kOk);
        EXPECT_TRUE(
            std::all_of(guarded.begin() + produced, guarded.end(), [](std::uint8_t b) { return b == 0xA5; }));
        streamed.insert(streamed.end(), guarded.begin(), guarded.begin() + produced);
        const std::size_t rest = sealed.body.size() - 1000 - n;
        Bytes last(rest + kSlack);
        ASSERT_EQ(file.KVXSAFEDecryptFinal(sealed.body.data() + 1000 + n, static_cast<std::uint32_t>(rest),
                                           last.data(), static_cast<std::uint32_t>(last.size()), &produced),
                  kOk)
            << "the last piece may come with the final call";
        streamed.insert(streamed.end(), last.begin(), last.begin() + produced);
        EXPECT_TRUE(streamed == plain);
    }
}

// A user the label does not list: 5 from both calls and one audit record
// each; a label whose signer was deleted passes, an unknown signer does not.
TEST_F(StreamTest, MembershipAndSigners) {
    Sealed sealed = seal(pattern(3000, 1), 1012);
    become("BOB", kBobKeys);
    CKVXSecureFile file;
    const std::size_t before = accessErrors();
    const auto length = static_cast<std::uint32_t>(sealed.label.size());
    EXPECT_EQ(file.KVXSAFEValidateLabel(sealed.label.data(), length, pathOf().c_str()), kNotMember);
    EXPECT_EQ(accessErrors(), before + 1);
    Bytes label = sealed.label;
    EXPECT_EQ(file.KVXSAFEDecryptInit(label.data(), length, nullptr, 0, nullptr, 0, pathOf().c_str()),
              kNotMember);
    EXPECT_EQ(accessErrors(), before + 2);
    EXPECT_TRUE(label == sealed.label) << "nothing written back";
    EXPECT_FALSE(streamRunning());
    const auto events = ws().audit();
    EXPECT_EQ(events.back().text1, pathOf());

    // GHOST re-signs ALICE's label (same length).
    become("ALICE", kAliceKeys);
    Bytes ghostLabel;
    {
        CKVXLABEL l;
        l.ReadFromBuffer(kernel(), sealed.label.data(), sealed.label.size());
        ws().ws().becomeUser("GHOST", 5);
        ghostLabel = l.WriteToBuffer(kernel());
        become("ALICE", kAliceKeys);
    }
    ASSERT_EQ(ghostLabel.size(), sealed.label.size());
    EXPECT_EQ(file.KVXSAFEValidateLabel(ghostLabel.data(), length, pathOf().c_str()), kNoLabel)
        << "an unknown signer is a forgery";
    CKVXUSER ghost;
    ghost.Name.Set("GHOST");
    ghost.Id.Set(uuidOf("GHOST"));
    kernel().DeletedList.Add(ghost);
    EXPECT_EQ(file.KVXSAFEValidateLabel(ghostLabel.data(), length, pathOf().c_str()), kOk);
    Bytes plain;
    ASSERT_TRUE(stream({ghostLabel, sealed.body}, {1000}, plain, pathOf()));
    EXPECT_TRUE(plain == pattern(3000, 1));
}

// The label is read within the bytes passed: cut short, parts past the
// length, a header claiming a huge label, or no label at all give 6; the
// padding zeros after part B may be left out.
TEST_F(StreamTest, TheLabelIsReadOnlyWithinTheBytesPassed) {
    Sealed sealed = seal(pattern(2000, 9), 1013);
    const Bytes& full = sealed.label;
    const std::size_t parts = label::kHeaderSize + win::loadU16(full.data() + label::kPartALengthAt) +
                              win::loadU16(full.data() + label::kPartBLengthAt);
    ASSERT_LT(parts, full.size());
    auto withField = [&](std::size_t at, std::uint32_t value, int width) {
        Bytes b = full;
        if (width == 2)
            win::storeU16(b.data() + at, static_cast<std::uint16_t>(value));
        else
            win::storeU32(b.data() + at, value);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t length;
        std::uint16_t result;
    };
    const Case cases[] = {
        {"the whole label", full, full.size(), kOk},
        {"header and parts only", full, parts, kOk},
        {"one byte of part B missing", full, parts - 1, kNoLabel},
        {"the header only", full, label::kHeaderSize, kNoLabel},
        {"less than a header", full, label::kHeaderSize - 1, kNoLabel},
        {"nothing", full, 0, kNoLabel},
        {"part A claimed past the bytes", withField(label::kPartALengthAt, 0xFFFF, 2), full.size(), kNoLabel},
        {"part B claimed past the bytes", withField(label::kPartBLengthAt, 0xFFFF, 2), full.size(), kNoLabel},
        {"a label length of 4 GiB", withField(label::kLabelLengthAt, 0xFFFFFFFF, 4), parts, kNoLabel},
        {"a label length before part B ends", withField(label::kLabelLengthAt, 700, 4), full.size(),
         kNoLabel},
        {"plain bytes", pattern(full.size(), 4), full.size(), kNoLabel},
    };
    CKVXSecureFile file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes the driver passed and not one more: anything read past
        // them is caught by AddressSanitizer.
        auto bytes = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(c.length, 1));
        std::memcpy(bytes.get(), c.bytes.data(), c.length);
        EXPECT_EQ(
            file.KVXSAFEValidateLabel(bytes.get(), static_cast<std::uint32_t>(c.length), pathOf().c_str()),
            c.result);
    }
    EXPECT_EQ(file.KVXSAFEValidateLabel(nullptr, 1000, pathOf().c_str()), kNoLabel);
}

// After Init the label bytes hold the header as read, label length included,
// even for a label a signature now would lengthen or change.
TEST_F(StreamTest, InitWritesBackTheHeaderAsRead) {
    Sealed sealed = seal(pattern(100, 2), 1012);
    // A label that grew once and shrank again: its length is a step longer
    // than its parts need.
    Bytes label = sealed.label;
    Bytes body = sealed.body;
    label.resize(label.size() + label::kLengthStep, 0);
    win::storeU32(label.data(), static_cast<std::uint32_t>(label.size()));
    {
        // Re-signed by ALICE at its new length.
        CKVXLABEL l;
        l.ReadFromBuffer(kernel(), label.data(), label.size());
        label = l.WriteToBuffer(kernel());
    }
    ASSERT_EQ(win::loadU32(label.data()), sealed.label.size() + label::kLengthStep);
    const Bytes original(label.begin(), label.begin() + label::kHeaderSize);
    CKVXSecureFile file;
    ASSERT_EQ(file.KVXSAFEDecryptInit(label.data(), static_cast<std::uint32_t>(label.size()), nullptr, 0,
                                      nullptr, 0, pathOf().c_str()),
              kOk);
    EXPECT_TRUE(Bytes(label.begin(), label.begin() + label::kHeaderSize) == original);
    Bytes out(200);
    std::uint32_t produced = 0;
    ASSERT_EQ(file.KVXSAFEDecryptFinal(body.data(), static_cast<std::uint32_t>(body.size()), out.data(), 200,
                                       &produced),
              kOk);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + produced) == pattern(100, 2));
}

// Calls out of order fail without harm; a new Init ends the running stream
// and starts its own.
TEST_F(StreamTest, StreamLifecycle) {
    Sealed first = seal(pattern(4000, 7), 1013, "first.bin");
    Sealed second = seal(pattern(4000, 8), 1012, "second.bin");
    CKVXSecureFile file;
    Bytes out(5000);
    std::uint32_t produced = 9;
    EXPECT_EQ(file.KVXSAFEDecryptUpdate(first.body.data(), 10, out.data(), 100, &produced), kFailed);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(file.KVXSAFEDecryptFinal(nullptr, 0, out.data(), 100, &produced), kFailed);

    ASSERT_EQ(file.KVXSAFEDecryptInit(first.label.data(), static_cast<std::uint32_t>(first.label.size()),
                                      nullptr, 0, nullptr, 0, pathOf("first.bin").c_str()),
              kOk);
    ASSERT_EQ(file.KVXSAFEDecryptUpdate(first.body.data(), 2000, out.data(), 2008, &produced), kOk);
    ASSERT_TRUE(streamRunning());
    Bytes plain;
    ASSERT_TRUE(stream(second, {999}, plain, pathOf("second.bin")));
    EXPECT_TRUE(plain == pattern(4000, 8));
    EXPECT_EQ(file.KVXSAFEDecryptUpdate(first.body.data() + 2000, 100, out.data(), 200, &produced), kFailed)
        << "the first stream ended with the second's start";

    // A body that ends inside a block: the final fails and ends the stream.
    ASSERT_EQ(file.KVXSAFEDecryptInit(first.label.data(), static_cast<std::uint32_t>(first.label.size()),
                                      nullptr, 0, nullptr, 0, pathOf("first.bin").c_str()),
              kOk);
    EXPECT_EQ(file.KVXSAFEDecryptFinal(first.body.data(), 13, out.data(), 100, &produced), kFailed);
    EXPECT_FALSE(streamRunning());
}

// A label without auto-encrypt streams as long as the object is not in auto
// mode.
TEST_F(StreamTest, ALabelWithoutAutoEncryptStreams) {
    Sealed sealed = seal(pattern(500, 6), 1012, "manual.bin", false);
    Bytes plain;
    ASSERT_TRUE(stream(sealed, {100}, plain, pathOf("manual.bin")));
    EXPECT_TRUE(plain == pattern(500, 6));
}

class StreamThreads : public StreamTest {};

// Several threads starting and feeding streams at once: every call answers,
// nothing is torn (ThreadSanitizer watches the request), and a stream run
// alone afterwards is whole.
TEST_F(StreamThreads, ConcurrentCallsNeverTearTheRequest) {
    Sealed sealed = seal(pattern(40000, 12), 1013);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            CKVXSecureFile file;
            for (int i = 0; i < 20; ++i) {
                Bytes label = sealed.label;
                const std::uint16_t r =
                    file.KVXSAFEDecryptInit(label.data(), static_cast<std::uint32_t>(label.size()), nullptr,
                                            0, nullptr, 0, pathOf().c_str());
                EXPECT_EQ(r, kOk);
                Bytes out(5000);
                std::uint32_t produced = 0;
                for (std::size_t at = 0; at + 4000 <= sealed.body.size(); at += 4000) {
                    const std::uint16_t u =
                        file.KVXSAFEDecryptUpdate(sealed.body.data() + at, 4000, out.data(), 5000, &produced);
                    EXPECT_TRUE(u == kOk || u == kFailed);
                    EXPECT_LE(produced, 5000u);
                }
                file.KVXSAFEDecryptFinal(nullptr, 0, out.data(), 64, &produced);
            }
        });
    }
    for (auto& t : threads) t.join();
    Bytes plain;
    ASSERT_TRUE(stream(sealed, {4096}, plain, pathOf()));
    EXPECT_TRUE(plain == pattern(40000, 12));
}

// The agent's stream loop, as its stream thread runs it: every request
// goes to the matching stream method and back until the quit.
void serveStreams(osv::driver::DriverClient& agent) {
    CKVXSecureFile file;
    for (;;) {
        KVXSAFERequest r{};
        if (agent.readyToCallKVXSAFE(&r, 34) != 0) return;
        const auto* path = reinterpret_cast<const char*>(r.data);
        std::uint32_t produced = 0;
        switch (r.code) {
            case osv::driver::stream_code::kStart:
                r.result = file.KVXSAFEDecryptInit(r.label, r.labelLength, nullptr, 0, nullptr, 0, path);
                break;
            case osv::driver::stream_code::kValidateLabel:
                r.result = file.KVXSAFEValidateLabel(r.label, r.labelLength, path);
                break;
            case osv::driver::stream_code::kDecryptPiece:
                r.result =
                    file.KVXSAFEDecryptUpdate(r.data, r.inputLength, r.output, r.outputLength, &produced);
                break;
            case osv::driver::stream_code::kFinish:
                r.result =
                    file.KVXSAFEDecryptFinal(r.data, r.inputLength, r.output, r.outputLength, &produced);
                break;
            default:
                return;  // quit
        }
        r.outputLength = produced;
        if (agent.kvxsafeComplete(&r, 34) != 0) return;
    }
}

// A program reads a protected file through osvskd's control interface; the
// driver hands each request to this process's stream thread.
TEST_F(StreamThreads, EndToEndThroughOsvskd) {
    const Bytes plain = pattern(100000, 21);
    const Sealed sealed = seal(plain, 1013);
    osv::driver::DriverClient agent{osv::driver::makeSocketTransport()};
    std::uint32_t answer = 0;
    ASSERT_EQ(agent.initialize(0x0A01, &answer), 0);
    ASSERT_EQ(answer, 1u);
    std::thread streamThread([&] { serveStreams(agent); });

    const osv::driver::ControlClient control;
    struct Answer {
        bool answered;
        std::uint16_t result;
        Bytes output;
        Bytes label;
    };
    const std::string path = pathOf();
    auto question = [&](std::uint32_t code, Bytes label, Bytes data, std::uint32_t room) {
        osv::driver::StreamQuestion q;
        q.code = code;
        q.label.assign(label.begin(), label.end());
        q.inputLength =
            code == osv::driver::stream_code::kDecryptPiece || code == osv::driver::stream_code::kFinish
                ? static_cast<std::uint32_t>(data.size())
                : 0;
        q.data.assign(data.begin(), data.end());
        q.outputRoom = room;
        osv::driver::StreamOutcome o = control.stream(q);
        return Answer{o.answered, o.result, Bytes(o.output.begin(), o.output.end()),
                      Bytes(o.label.begin(), o.label.end())};
    };
    const Bytes pathText(path.c_str(), path.c_str() + path.size() + 1);

    auto validated = question(osv::driver::stream_code::kValidateLabel, sealed.label, pathText, 0);
    ASSERT_TRUE(validated.answered);
    EXPECT_EQ(validated.result, kOk);
    auto started = question(osv::driver::stream_code::kStart, sealed.label, pathText, 0);
    ASSERT_TRUE(started.answered);
    ASSERT_EQ(started.result, kOk);
    ASSERT_GE(started.label.size(), label::kHeaderSize);
    EXPECT_TRUE(Bytes(started.label.begin(), started.label.begin() + label::kHeaderSize) == sealed.header());

    Bytes streamed;
    const std::size_t piece = 40000;
    std::size_t at = 0;
    for (; at + piece < sealed.body.size(); at += piece) {
        auto out =
            question(osv::driver::stream_code::kDecryptPiece, {},
                     Bytes(sealed.body.begin() + at, sealed.body.begin() + at + piece), piece + kSlack);
        ASSERT_TRUE(out.answered);
        ASSERT_EQ(out.result, kOk);
        streamed.insert(streamed.end(), out.output.begin(), out.output.end());
    }
    auto last =
        question(osv::driver::stream_code::kFinish, {}, Bytes(sealed.body.begin() + at, sealed.body.end()),
                 static_cast<std::uint32_t>(sealed.body.size() - at + kSlack));
    ASSERT_TRUE(last.answered);
    ASSERT_EQ(last.result, kOk);
    streamed.insert(streamed.end(), last.output.begin(), last.output.end());
    EXPECT_TRUE(streamed == plain);

    // A stranger to the label is refused through the same way.
    become("BOB", kBobKeys);
    auto refused = question(osv::driver::stream_code::kStart, sealed.label, pathText, 0);
    ASSERT_TRUE(refused.answered);
    EXPECT_EQ(refused.result, kNotMember);
    become("ALICE", kAliceKeys);

    ASSERT_EQ(agent.shutdown(), 0);
    streamThread.join();
}

}  // namespace
}  // namespace osv::kvx::testing

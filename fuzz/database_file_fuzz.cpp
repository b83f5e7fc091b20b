// A database file as any damage or any other writer may have left it. The
// first input byte picks the database (0 history, 1 users, 2 mini,
// 3 configuration); the rest is the whole file. Every operation must refuse
// or succeed without reading or writing outside its buffers, and always end;
// a record the database takes must then be found (and, where its signer is
// known, verify), and a write it refuses must leave the file as it was.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts bytes in the database's place behind its back, as another writer that
// died would: in place (the database keeps its handle), with the writer mark
// left in the lock file, so the next operation rebuilds the name index.
void replaceBehindTheBack(const std::string& path, const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        OSV_FUZZ_CHECK(out.good());
    }
    DatabaseLockFile lock;
    lock.open(path);
    lock.setWriterActive(true);
}

struct Setup {
    Setup() : ws(std::make_unique<TestWorkstation>()) {
        ws->installSigner();
        users = readFile(ws->users().FileName());
    }
    osv::testing::TempRoot root;
    std::unique_ptr<TestWorkstation> ws;
    Bytes users;  // the user file with the signer, put back before every run
};

Setup& setup() {
    static Setup s;
    return s;
}

// Reads what the database holds every way there is.
void readEverything(CKVXDatabase& db) {
    std::uint16_t count = 0;
    tdKVXVALIDATE status{};
    db.CountLive(count, &status);
    std::uint32_t offset = 0;
    const auto id = idOf("KVX_KERNEL");
    db.FindByName("KVX_KERNEL", offset);
    db.FindById(id.data(), offset);
    db.FindByNumber(1001, offset);
    int live = 0;
    for (int ok = db.FindFirst(); ok; ok = db.FindNext()) {
        OSV_FUZZ_CHECK(db.AtEnd() == 0);
        status = {};
        db.VerifyRecord({db.RecordBuffer(), kRecordLimit}, 0, &status);
        OSV_FUZZ_CHECK(++live <= 8192);  // a file of this size cannot hold more slots
    }
    db.EndOffset();
    std::vector<std::uint8_t> header(kRecordLimit);
    db.ReadHeaderBlock(header.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    Setup& s = setup();
    TestWorkstation& ws = *s.ws;
    CKVXDatabase* databases[] = {&ws.history(), &ws.users(), &ws.mini(), &ws.config()};
    CKVXDatabase& db = *databases[data[0] % 4];
    const std::string path = db.FileName();
    // Records of the other databases verify with the signer's key.
    replaceBehindTheBack(ws.users().FileName(), s.users.data(), s.users.size());
    replaceBehindTheBack(path, data + 1, size - 1);

    readEverything(db);

    const Bytes before = readFile(path);
    const auto [code, reason] = [&]() -> std::pair<int, int> {
        try {
            if (&db == &ws.history()) ws.history().Put(historyBlock("FUZZ", 1, 64));
            if (&db == &ws.users())
                ws.users().PutUserRecord(userRecordData("FUZZ", 4003, userKeys(1).publicDer));
            if (&db == &ws.mini()) ws.mini().putMiniRecord(miniRecordData("FUZZ", 8));
            if (&db == &ws.config()) ws.config().PutText("fuzz", 1001);
            return {0, 0};
        } catch (const CKVXException& e) {
            return {e.code, e.reason};
        }
    }();
    (void)reason;
    if (code != 0) {
        OSV_FUZZ_CHECK(readFile(path) == before);
        return 0;
    }
    tdKVXVALIDATE status{};
    SecureBytes record;
    if (&db == &ws.history()) {
        std::array<std::uint8_t, kHistoryBlockRoom> block{};
        const auto id = idOf("FUZZ");
        std::copy(id.begin(), id.end(), block.begin());
        OSV_FUZZ_CHECK(ws.history().Get(block, &status, 1) == 1);
        OSV_FUZZ_CHECK(historyVersion(block) == 1);
    }
    if (&db == &ws.users()) {
        // The signer's own record went with the old file: found, not verified.
        OSV_FUZZ_CHECK(ws.users().GetUserRecord("FUZZ", nullptr, record, &status, 0) == 1);
    }
    if (&db == &ws.mini()) OSV_FUZZ_CHECK(ws.mini().getMiniRecord("FUZZ", record, &status, 1) == 1);
    if (&db == &ws.config()) {
        std::string text;
        OSV_FUZZ_CHECK(ws.config().GetText(text, 1001) == 1 && text == "fuzz");
    }
    return 0;
}

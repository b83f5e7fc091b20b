// The user, mini and delete-list files as damage or another writer may have
// left them, read as users. The first input byte picks the file (0 users,
// 1 mini, 2 delete list); the rest is the whole file. Every user the index
// names must read or be refused with a clear code; the deleted-identifier
// list must load what the cursor reaches and find each of those identifiers.
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

// Puts the bytes in the database's place behind its back, with the writer
// mark left in the lock file so that the next operation rebuilds the index.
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

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Setup {
    Setup() : ws(std::make_unique<TestWorkstation>()) {
        ws->installSigner();
        ws->logOn("KVX_KERNEL", 0, 4001, 0xFF);
        users = readFile(ws->users().FileName());
    }
    osv::testing::TempRoot root;
    std::unique_ptr<TestWorkstation> ws;
    Bytes users;  // the user file with the signer
};

Setup& setup() {
    static Setup s;
    return s;
}

bool clearCode(int code) {
    return code == kBadArea || code == kValidate || code == kRsa || code == kNotFound ||
           code == kBadSignature || code == kBadCount || code == kFileSys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    Setup& s = setup();
    TestWorkstation& ws = *s.ws;
    CKVXDatabase* databases[] = {&ws.users(), &ws.mini(), &ws.deleteList()};
    CKVXDatabase& db = *databases[data[0] % 3];
    replaceBehindTheBack(ws.users().FileName(), s.users.data(), s.users.size());
    replaceBehindTheBack(db.FileName(), data + 1, size - 1);

    // Every name the cursor reaches, read as a user through the index.
    std::vector<std::string> names;
    std::vector<std::array<std::uint8_t, 20>> ids;
    for (int ok = db.FindFirst(); ok && names.size() < 4096; ok = db.FindNext()) {
        const std::span<const std::uint8_t> slot(db.RecordBuffer(), kRecordLimit);
        names.push_back(db.RecordName(slot));
        ids.push_back(db.RecordId(slot));
    }
    for (const std::string& name : names) {
        CKVXUSER user;
        try {
            user.Name.Set(name);
        } catch (const CKVXException&) {
            continue;
        }
        tdKVXVALIDATE status{};
        if (&db == &ws.users()) {
            for (int verify : {0, 1}) {
                status = {};
                if (!ws.users().GetUser(user, &status, verify)) OSV_FUZZ_CHECK(clearCode(status.code));
            }
        }
        if (&db == &ws.mini()) {
            if (!ws.mini().GetMini(user, &status, 0)) OSV_FUZZ_CHECK(clearCode(status.code));
        }
    }

    // The deleted-identifier list holds what the cursor reached, as far as
    // each record held together.
    ws.kernel().DeletedList.Load();
    const std::int32_t count = ws.kernel().DeletedList.Count();
    if (&db == &ws.deleteList()) {
        OSV_FUZZ_CHECK(count >= 0 && std::size_t(count) <= ids.size());
        for (std::int32_t i = 0; i < count; ++i)
            OSV_FUZZ_CHECK(ws.kernel().DeletedList.IsDeleted(ids[i].data()));
    }
    return 0;
}

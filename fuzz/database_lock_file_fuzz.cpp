// A database's lock file as a writer that died, or someone else, left it:
// the writer mark and the pending writes. The input is the whole lock file.
// The next operation must take it without reading or writing outside its
// buffers: do the pending writes only when they are whole (each at most one
// record long), and leave nothing pending afterwards.
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/database_lock.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

struct Setup {
    Setup() : ws(std::make_unique<TestWorkstation>()) {
        ws->installSigner();
        ws->history().Put(historyBlock("A", 1, 100));
        ws->history().Put(historyBlock("B", 1, 200));
        path = ws->history().FileName();
        std::ifstream in(path, std::ios::binary);
        pristine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    osv::testing::TempRoot root;
    std::unique_ptr<TestWorkstation> ws;
    std::string path;
    Bytes pristine;
};

Setup& setup() {
    static Setup s;
    return s;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    OSV_FUZZ_CHECK(out.good());
}

std::uint32_t wordAt(const std::string& path, std::size_t offset) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t b[4] = {};
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(b), 4);
    return in.gcount() == 4 ? osv::win::loadU32(b) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    Setup& s = setup();
    writeFile(s.path, s.pristine.data(), s.pristine.size());
    const std::string lockPath = DatabaseLockFile::pathFor(s.path);
    writeFile(lockPath, data, size);
    const bool writerWasActive = wordAt(lockPath, 0) != 0;

    std::uint32_t offset = 0;
    const auto id = idOf("A");
    s.ws->history().FindById(id.data(), offset);
    if (writerWasActive) {
        OSV_FUZZ_CHECK(wordAt(lockPath, 0) == 0);  // repaired
        OSV_FUZZ_CHECK(wordAt(lockPath, 4) == 0);  // nothing left pending
    }
    return 0;
}

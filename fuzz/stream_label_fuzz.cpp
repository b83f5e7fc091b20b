// The label bytes the driver passes with a stream request: the whole input,
// in a buffer exactly as long, with the length the driver says.
//
// What must hold: the check stays inside the bytes and answers 1, 5 or 6;
// the start answers as the check does (or 2 when the label's keys cannot be
// had) and, when it starts, writes back a header whose label length (the
// body's offset) is the one passed; a started stream takes a piece and
// ends.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/test_workstation.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/secure_file.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

struct Setup {
    Setup() : ws(std::make_unique<TestWorkstation>()) { ws->installSigner(); }
    osv::testing::TempRoot root;
    std::unique_ptr<TestWorkstation> ws;
};

Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 70000) return 0;
    setup();
    const auto length = static_cast<std::uint32_t>(size);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);

    CKVXSecureFile file;
    const std::uint16_t checked = file.KVXSAFEValidateLabel(exact.get(), length, "/fuzz/file.bin");
    OSV_FUZZ_CHECK(checked == 1 || checked == 5 || checked == 6);
    if (checked != 1) {
        OSV_FUZZ_CHECK(file.KVXSAFEDecryptInit(exact.get(), length, nullptr, 0, nullptr, 0,
                                               "/fuzz/file.bin") == checked);
        OSV_FUZZ_CHECK(std::memcmp(exact.get(), data, size) == 0);
        return 0;
    }
    const std::uint16_t started =
        file.KVXSAFEDecryptInit(exact.get(), length, nullptr, 0, nullptr, 0, "/fuzz/file.bin");
    OSV_FUZZ_CHECK(started == 1 || started == 2);
    if (started != 1) return 0;
    OSV_FUZZ_CHECK(osv::win::loadU32(exact.get()) == osv::win::loadU32(data));
    std::vector<std::uint8_t> out(64 + 8);
    std::uint32_t produced = 0;
    OSV_FUZZ_CHECK(
        file.KVXSAFEDecryptUpdate(data, static_cast<std::uint32_t>(std::min<std::size_t>(size, 64)),
                                  out.data(), static_cast<std::uint32_t>(out.size()), &produced) == 1);
    OSV_FUZZ_CHECK(produced <= out.size());
    file.KVXSAFEDecryptFinal(nullptr, 0, out.data(), static_cast<std::uint32_t>(out.size()), &produced);
    OSV_FUZZ_CHECK(produced <= out.size());
    return 0;
}

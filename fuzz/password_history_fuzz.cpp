// The data of a password-history record as the history file holds it. The
// reader must refuse it (code 7) or take exactly the entries its count
// announces without reading past the bytes; what it takes encodes back to
// the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/core/status.h"
#include "security-library/kernel/history_database.h"
#include "security-library/kernel/password_history.h"

using namespace osv::kvx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the input's length, so a read past it is caught.
    const std::vector<std::uint8_t> block(data, data + size);
    PasswordHistory history;
    try {
        history = DecodeHistory(block);
    } catch (const CKVXException& e) {
        OSV_FUZZ_CHECK(e.code == kBadArea);
        return 0;
    }
    const std::size_t length = kHistoryFixedSize + kHistoryEntrySize * history.entries.size();
    OSV_FUZZ_CHECK(length <= size);
    if (length > kHistoryBlockRoom) return 0;  // more than a record holds: never written back
    const SecureBytes again = EncodeHistory(history);
    OSV_FUZZ_CHECK(again.size() == length);
    OSV_FUZZ_CHECK(std::equal(again.begin(), again.end(), block.begin()));
    return 0;
}

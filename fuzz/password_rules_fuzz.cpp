// A password as a person types it, in its 256-byte field, against the
// workstation's rules. The first input byte holds the rule switches and the
// second the minimum length; the rest fills the field (zero-padded, or the
// whole field when it is longer). A field without a terminator, a fold that
// would not fit the field and a broken rule are refused with code 2, reason
// 78; a password that is taken is at most 255 bytes, zero after its text,
// folded when the rules are not case-sensitive, and passes the same check
// again unchanged.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/core/value_classes.h"

using namespace osv::kvx;

namespace {

bool refusedAsRule(const CKVXException& e) {
    return e.code == kValidate && e.reason == CKVXNEWPASSWORD::kClassNumber;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const PasswordRules rules{data[1], (data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0};
    std::array<char, CKVXPASSWORD::kBufferSize> field{};
    std::copy_n(data + 2, std::min(size - 2, field.size()), field.begin());

    CKVXPASSWORD password;
    try {
        password.SetFromField(field.data());
    } catch (const CKVXException& e) {
        OSV_FUZZ_CHECK(refusedAsRule(e));
        OSV_FUZZ_CHECK(std::find(field.begin(), field.end(), '\0') == field.end());
        return 0;
    }
    try {
        CKVXNEWPASSWORD::Check(password, rules);
    } catch (const CKVXException& e) {
        OSV_FUZZ_CHECK(refusedAsRule(e));
        return 0;
    }
    const auto& buffer = password.Buffer();
    const std::size_t length = password.GetLength();
    OSV_FUZZ_CHECK(length <= CKVXPASSWORD::kMaxLength);
    OSV_FUZZ_CHECK(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(),
                               [](std::uint8_t b) { return b == 0; }));
    if (!rules.caseSensitive) OSV_FUZZ_CHECK(osv::win::toLower(password.Get()) == password.Get());
    CKVXPASSWORD again = password;
    CKVXNEWPASSWORD::Check(again, rules);
    OSV_FUZZ_CHECK(again.Get() == password.Get());
    return 0;
}

/*
 * Fetches the list key from the registry on every call, keeping no copy between calls, and falls
 * back on the built-in default.
 */
#include "security-library/protection/never_list_key.h"

#include <optional>
#include <string>

#include "platform/win/registry.h"
#include "security-library/protection/product_directory.h"

namespace osv::kvx {

SecureBytes neverListKey() {
    std::optional<win::RegValue> value;
    if (auto key = win::Registry::open(win::RegRoot::LocalMachine, kProductKey))
        value = key->readValue(kNeverListKeyValue);
    // Filled before the wipe below, which also clears a value that was passed over for its type.
    SecureBytes bytes;
    if (value && value->type == win::RegType::String && !value->data.empty())
        bytes.assign(value->data.begin(), value->data.end());
    else
        bytes.assign(kDefaultNeverListKey.begin(), kDefaultNeverListKey.end());
    // The registry's copy of the value is a secret too.
    if (value) secureWipe(value->data.data(), value->data.size());
    return bytes;
}

}  // namespace osv::kvx

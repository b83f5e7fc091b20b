#pragma once
// What the enterprise tests share: a machine root with a workstation whose
// users sign with real keys, exported user slots made by that workstation,
// and a database file in the root.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/enterprise/backend.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/test_workstation.h"

namespace osv::enterprise::testing {

// The exported slot of a user with keys, in an 8192-byte buffer, as a
// workstation exports it (signed by its current user).
Bytes exportedSlot(osv::kvx::testing::TestWorkstation& ws, std::string_view name, int keys = 1);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// The identifier's 16 bytes of a user as the test workstation makes it.
Identifier identifierOf(std::string_view name);

}  // namespace osv::enterprise::testing

#pragma once
// A public user record (tdKVXUSER, 318 bytes) for a user whom the console
// knows without keys: the workstation that adds this user as its primary user
// takes the name and identifier from it and makes the keys itself.
#include <array>
#include <cstdint>
#include <string_view>

namespace osv::enterprise {

// A record that a workstation's checks accept: the name upper-cased, class
// primary, every date now, the policy words at their defaults, and a new
// identifier made from the name and the time. Throws EnterpriseError for a
// name that a user record cannot hold.
std::array<std::uint8_t, 318> newPublicRecord(std::string_view name);

}  // namespace osv::enterprise

#pragma once
// The audit events of adding and deleting users.
#include <cstdint>

namespace osv::kvx {

constexpr std::uint16_t kEventDeleteUser = 23;
constexpr std::uint16_t kEventAddUser = 50;

}  // namespace osv::kvx

#pragma once
// The messages of the machine-data writers: the builder's text of `id` with
// the file's path in place of its placeholder (texts without one take no
// path), as an error box on the owner window.
#include <cstdint>
#include <string_view>

namespace osv::tobrinel {

void showMachineDataMessage(std::uint32_t owner, std::uint32_t id, std::string_view path);

}  // namespace osv::tobrinel

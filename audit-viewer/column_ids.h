#pragma once
// The seven fields of a record the viewer shows. Each is known everywhere
// (columns, cell texts, sorting, printing, field files) by the string-table
// id of its heading.
#include <array>
#include <cstdint>

namespace osv::tesslor {

inline constexpr std::uint32_t kColumnUser = 61441;
inline constexpr std::uint32_t kColumnActivity = 61442;
inline constexpr std::uint32_t kColumnStatus = 61443;
inline constexpr std::uint32_t kColumnDate = 61444;
inline constexpr std::uint32_t kColumnTime = 61445;
inline constexpr std::uint32_t kColumnData1 = 61446;
inline constexpr std::uint32_t kColumnData2 = 61447;

// A new report's columns, and the offer of the Field Definition dialog.
inline constexpr std::array<std::uint32_t, 7> kDefaultColumns = {
    kColumnUser, kColumnActivity, kColumnStatus, kColumnDate, kColumnTime, kColumnData1, kColumnData2};

constexpr bool isColumnId(std::uint32_t id) {
    return id >= kColumnUser && id <= kColumnData2;
}

}  // namespace osv::tesslor

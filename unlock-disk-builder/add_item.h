#pragma once
// Adding an item the builder or the user names by path: the registry
// exports, the system boot files, the carried-over programs and drivers, and
// files chosen or dropped in the options sheet.
#include <cstdint>
#include <string_view>

#include "unlock-disk-builder/item_table.h"

namespace osv::tobrinel {

// Adds the file as an item with `flags`: description and destination are its
// file name, its source the path (a full path to an existing file as it is,
// anything else resolved as the script's names are; not found, or a path over
// kPathMax bytes: unavailable). The size is the file's length (MSDOS.SYS
// counts 0), rounded to the table's cluster size; the help topic comes from
// the file name. Returns the new item's id.
std::uint32_t addItem(ItemTable& items, std::string_view path, std::uint32_t flags);

}  // namespace osv::tobrinel

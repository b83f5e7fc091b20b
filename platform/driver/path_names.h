#pragma once
// Paths as the driver compares them. Every table of the driver (protected
// folders, files awaiting encryption, guarded files, overrides) keys on one
// spelling of a path: absolute, in normal form ("." and ".." resolved by the
// text alone, without looking at the disk), with no trailing separator. The
// agent and the protection code match paths against the driver's through
// these same functions.
#include <optional>
#include <string>
#include <string_view>

namespace osv::driver {

// The normal form of an absolute path; nothing for a relative or empty path
// or one with a zero byte in it.
std::optional<std::string> normalPath(std::string_view path);

// The folder a path in normal form lies in: "/" for the root and its entries.
std::string parentFolderOf(std::string_view path);

// The last component of a path in normal form.
std::string leafNameOf(std::string_view path);

}  // namespace osv::driver

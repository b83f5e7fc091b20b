#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/export.h"
#include "platform/win/files.h"

namespace osv::win {

// Short (8.3) names. Linux keeps no short names, so the layer makes the
// classic alias of each long name whenever one is asked for, from the names
// the folder holds at that moment:
// - a name that already fits 8.3 (one to eight characters, optionally a dot
//   and one to three more, all of them letters of either case, digits or
//   $ % ' - _ @ ~ ` ! ( ) { } ^ # &) is its own short name, as it is;
// - any other name gets BASIS~N.EXT: upper-cased, spaces and leading dots
//   dropped, the extension is what follows the last dot, cut to three
//   characters, the basis is the rest without its dots, cut so that basis and
//   "~N" take at most eight characters; characters that a short name cannot
//   hold (+ , ; = [ ], the characters Windows forbids in names, anything
//   outside ASCII) become '_';
// - N is the smallest number that makes the alias differ (case ignored) from
//   every other name and alias of the folder. When several long names compete
//   for one alias, the one created first (birth time, then name) gets the
//   lower number, so that an alias does not move when newer files arrive.
// An alias can still move when the file that held a lower number goes away;
// Windows would have kept it. Nothing in the system keeps an alias of a file
// across such a change.

// Whether a name is its own short name.
OSV_WIN_API bool fitsShortName(std::string_view name);

// The basis and extension from which the aliases of a long name are made.
struct ShortNameParts {
    std::string basis;      // upper case, at least one character
    std::string extension;  // upper case, at most three characters, may be empty
};
OSV_WIN_API ShortNameParts shortNameParts(std::string_view longName);

// The alias with numeric tail `n` (1..999999), e.g. "~FILES~1.ACL".
OSV_WIN_API std::string shortNameCandidate(const ShortNameParts& parts, unsigned n);

// The short names of the entries of one folder.
class OSV_WIN_API FolderShortNames {
  public:
    // Reads the folder. Throws FileException when it cannot be read.
    explicit FolderShortNames(const std::string& folder);

    // From a list of names; `birthOf` gives the creation time of a name when
    // known (asked only for names that compete for an alias).
    using BirthLookup = std::function<std::optional<FileTime>(const std::string& name)>;
    FolderShortNames(const std::vector<std::string>& names, const BirthLookup& birthOf);

    // The short name of an entry of the folder, or nullopt when the folder has
    // no entry of that exact name.
    std::optional<std::string> shortNameOf(const std::string& name) const;

    // The entry that `name` designates: the entry of that exact name, else
    // the entry whose short name equals `name` with case ignored.
    std::optional<std::string> longNameOf(std::string_view name) const;

    const std::map<std::string, std::string>& all() const { return aliases_; }

  private:
    void assign(const std::vector<std::string>& names, const BirthLookup& birthOf);
    std::map<std::string, std::string> aliases_;  // long name -> short name
};

// The short form of an existing path: every component replaced by its short
// name ("." and ".." and the leading "/" kept). Components may be given in
// their long or short form. Throws FileException
// (FileNotFound for a missing last component, BadPath for a missing folder).
OSV_WIN_API std::string shortPathName(const std::string& path);

// The long form of a path whose components may be short names: every
// component that does not exist as given is looked up among the short names
// of its folder. The path must exist. Throws FileException as shortPathName.
OSV_WIN_API std::string longPathName(const std::string& path);

}  // namespace osv::win

#pragma once
// The unlock items and include entries of the builder's tables, and the
// facts about the items the builder knows by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace osv::tobrinel {

// Item flags.
inline constexpr std::uint32_t kItemRequired = 0x200;     // always selected, cannot be deselected
inline constexpr std::uint32_t kItemUnavailable = 0x400;  // not found, or does not apply
inline constexpr std::uint32_t kItemSpecial = 0x800;      // generated at build time (kinds 3-7)
inline constexpr std::uint32_t kItemSystemBoot = 0x1000;  // a system boot file of the boot drive
inline constexpr std::uint32_t kItemAutoexec = 0x2000;    // belongs to the new AUTOEXEC.BAT
inline constexpr std::uint32_t kItemConfig = 0x4000;      // belongs to the new CONFIG.SYS
inline constexpr std::uint32_t kItemSelected = 0x10000;   // selected by the user
inline constexpr std::uint32_t kItemCopyEarly = 0x80000;  // copied in the second pass

// Field limits, in bytes (the text fields hold 41 and 260 bytes with their
// terminating zero).
inline constexpr std::size_t kDescriptionMax = 40;
inline constexpr std::size_t kPathMax = 259;

// Special kinds.
enum SpecialKind : std::uint16_t {
    kSpecialNone = 0,
    kSpecialAutoexecBat = 1,  // the machine's AUTOEXEC.BAT, saved as AUTOEXEC.SAV
    kSpecialConfigSys = 2,    // the machine's CONFIG.SYS, saved as CONFIG.SAV
    kSpecialAutoexecRsc = 3,  // the new AUTOEXEC.BAT
    kSpecialConfigRsc = 4,    // the new CONFIG.SYS
    kSpecialCmosInfo = 5,     // CMOSINFO.DAT
    kSpecialBootInfo = 6,     // BOOTINFO.DAT
    kSpecialPartInfo = 7,     // PARTINFO.DAT
    kSpecialRegistry = 8,     // the registry export
};

struct UnlockItem {
    // Identity of the item for as long as the table lives; never reused, so
    // that the Items list and the build follow items across additions and
    // drops.
    std::uint32_t id = 0;
    std::string description;  // at most kDescriptionMax bytes, cut on a character boundary
    // Full path of the file to copy ("@<kind>" for a special item); empty
    // when the file was not found. At most kPathMax bytes: a longer path
    // makes the item unavailable, never a cut path.
    std::string source;
    std::string destination;  // file name on the unlock disk, at most kPathMax bytes
    std::uint32_t flags = 0;
    std::uint32_t savedFlags = 0;  // taken when the options sheet opens, restored on Cancel
    std::uint32_t size = 0;
    std::uint32_t roundedSize = 0;  // size rounded up to whole clusters of the destination
    std::uint16_t specialKind = kSpecialNone;
    std::uint16_t disk = 0;  // disk the item went to; 0 until placed
    std::uint32_t helpId = 0;
    std::uint32_t emergency = 0;  // 1 for the emergency programs
    std::uint32_t toCopy = 0;     // set by the recalculation and the build
    std::uint32_t firstPass = 0;  // 1 for items copied before all others

    bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
    bool selected() const { return has(kItemSelected); }
    bool required() const { return has(kItemRequired); }
    bool unavailable() const { return has(kItemUnavailable); }
    bool isSpecial() const { return specialKind != kSpecialNone; }
    // A special item that is generated at build time (kinds 3-7).
    bool isGenerated() const { return specialKind >= kSpecialAutoexecRsc && specialKind <= kSpecialPartInfo; }
};

// One [INCLUDE] line: a program or driver carried over from the machine's
// startup files.
struct IncludeEntry {
    std::string name;         // at most kPathMax bytes
    std::uint32_t flags = 0;  // kItemAutoexec, kItemConfig
    friend bool operator==(const IncludeEntry&, const IncludeEntry&) = default;
};

// A special item's facts by its name after '@' (case ignored).
struct SpecialItemInfo {
    SpecialKind kind;
    std::string_view name;         // "AUTOEXEC.BAT"
    std::string_view destination;  // "AUTOEXEC.SAV"; "" for the registry
};
std::optional<SpecialItemInfo> specialItemByName(std::string_view name);

// What the known-item table says of a script source, compared exactly as
// written in the script ("qrp.exe" is not "QRP.EXE").
struct KnownItem {
    std::uint32_t helpId;
    bool firstPass;
    bool emergency;
};
KnownItem knownItem(std::string_view scriptSource);

// The help topic of an item the builder adds itself, by its upper-case file
// name ("MSDOS.SYS" 10640, "IO.SYS" 10650, ..., any other 10690).
std::uint32_t addedItemHelpId(std::string_view fileName);

// The file-name part of a path.
std::string_view fileNamePart(std::string_view path);

// A description cut to kDescriptionMax bytes on a character boundary.
std::string cutDescription(std::string_view text);

}  // namespace osv::tobrinel

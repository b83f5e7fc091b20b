// The facts the builder knows about items by name.
#include "unlock-disk-builder/unlock_item.h"

#include "platform/win/text.h"

namespace osv::tobrinel {
namespace {

// Names are stored without the '@' that marks a special item in the script. The machine's own
// startup files go to the disk as .SAV, which leaves AUTOEXEC.BAT and CONFIG.SYS free as
// destinations for the two new ones.
constexpr SpecialItemInfo kSpecialItems[] = {
    {kSpecialAutoexecBat, "AUTOEXEC.BAT", "AUTOEXEC.SAV"}, {kSpecialConfigSys, "CONFIG.SYS", "CONFIG.SAV"},
    {kSpecialAutoexecRsc, "AUTOEXEC.RSC", "AUTOEXEC.BAT"}, {kSpecialConfigRsc, "CONFIG.RSC", "CONFIG.SYS"},
    {kSpecialCmosInfo, "CMOSINFO.DAT", "CMOSINFO.DAT"},    {kSpecialBootInfo, "BOOTINFO.DAT", "BOOTINFO.DAT"},
    {kSpecialPartInfo, "PARTINFO.DAT", "PARTINFO.DAT"},    {kSpecialRegistry, "REGISTRY", ""},
};

struct KnownRow {
    std::string_view source;
    KnownItem item;
};

// Each row gives help topic, first pass, emergency. Keys keep the '@', so "AUTOEXEC.BAT" without
// it matches no row and gets kOtherItem.
constexpr KnownRow kKnownItems[] = {
    {"BREVOSS.EXE", {10430, true, false}},    {"TOBRINEL.INI", {10440, false, false}},
    {"QRP.EXE", {10450, false, true}},        {"MOBRITH.EXE", {10460, false, true}},
    {"@AUTOEXEC.BAT", {10470, false, false}}, {"@CONFIG.SYS", {10480, false, false}},
    {"AUTOEXEC.DOS", {10490, false, false}},  {"CONFIG.DOS", {10500, false, false}},
    {"FDISK.EXE", {10510, false, false}},     {"@CMOSINFO.DAT", {10520, true, false}},
    {"@PARTINFO.DAT", {10530, true, false}},  {"@BOOTINFO.DAT", {10540, true, false}},
    {"@AUTOEXEC.RSC", {10550, false, false}}, {"@CONFIG.RSC", {10560, false, false}},
    {"VERNADEK.EXE", {10570, false, true}},   {"PROLMIS.EXE", {10580, false, true}},
    {"KADRONEL.EXE", {10590, false, true}},   {"ZEFORIN.EXE", {10600, false, true}},
    {"FORMAT.EXE", {10610, false, false}},    {"SYSTEM.DAT", {10660, false, false}},
    {"USER.DAT", {10670, false, false}},      {"@REGISTRY", {10660, false, false}},
};
constexpr KnownItem kOtherItem{10680, false, false};

constexpr std::pair<std::string_view, std::uint32_t> kAddedItems[] = {
    {"MSDOS.SYS", 10640}, {"IO.SYS", 10650}, {"DRVSPACE.BIN", 10620}, {"COMMAND.COM", 10630}};
constexpr std::uint32_t kOtherAddedItem = 10690;

}  // namespace

// Expects the name with its '@' already removed: "config.sys" finds kSpecialConfigSys,
// "@CONFIG.SYS" finds nothing. The views in the result point at string literals, so they outlive
// the copy.
std::optional<SpecialItemInfo> specialItemByName(std::string_view name) {
    for (const auto& s : kSpecialItems)
        if (win::equalsNoCase(s.name, name)) return s;
    return std::nullopt;
}

KnownItem knownItem(std::string_view scriptSource) {
    for (const auto& row : kKnownItems)
        if (row.source == scriptSource) return row.item;
    return kOtherItem;
}

// Ignores case, unlike knownItem, but needs a bare file name: "io.sys" gives 10650, while a name
// with a directory in front falls through to 10690.
std::uint32_t addedItemHelpId(std::string_view fileName) {
    for (const auto& [name, id] : kAddedItems)
        if (win::equalsNoCase(fileName, name)) return id;
    return kOtherAddedItem;
}

// The result is a view into the caller's text and must not outlive it. Only '/' separates:
// "A/FORMAT.EXE" gives "FORMAT.EXE", and a path ending in '/' gives an empty view.
std::string_view fileNamePart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A two-byte character at bytes 40 and 41 is dropped whole, leaving 39 bytes.
std::string cutDescription(std::string_view text) {
    return std::string(text.substr(0, win::utf8PrefixLength(text, kDescriptionMax)));
}

}  // namespace osv::tobrinel

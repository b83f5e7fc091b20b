// Loading the script.
#include "unlock-disk-builder/script_loader.h"

#include <new>

#include "platform/q32/fmtd/format.h"
#include "platform/q32/sysd/sysfile.h"
#include "platform/win/message_box.h"
#include "platform/win/regedit.h"
#include "platform/win/text.h"
#include "unlock-disk-builder/add_item.h"
#include "unlock-disk-builder/path_resolver.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {
namespace {

// Thrown by the reading steps and caught in loadScript(), which shows the message, if there is
// one, and returns 0.
struct LoadFailure {
    std::uint32_t message;  // 0: cancelled, nothing to show
};

void show(const LoadContext& c, std::uint32_t id) {
    win::messageBox(loadString(id), loadString(kStrErrorCaption), win::kMbOk | win::kMbIconStop,
                    c.ui.owner());
}

// ConvertStringToWord: the leading decimal digits, 0 when there are none.
std::uint32_t toWord(std::string_view text) {
    std::uint32_t v = 0;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Stops at the first character that is no digit, so "1.20" gives 1. Each step keeps the low 16
    // bits, so the value never leaves the range of a word.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = (v * 10 + (text[i] - '0')) & 0xFFFF;
    return v;
}

void readSetup(LoadContext& c, q32::SysFile& script) {
    int lines = q32::SysFileGetLinesInSection(script, "SETUP");
    std::string line;
    if (lines <= 0 || !q32::SysFileGetNextLine(script, "SETUP", line)) throw LoadFailure{kStrSetupNoLines};
    // lines is above 0 here, so the division holds. It rounds down: 30 lines give steps of 3 and
    // end at 90 at most, and more than 100 lines give 0, so the bar rests until loadScript() sets
    // 99.
    std::uint32_t step = static_cast<std::uint32_t>(100 / lines);
    std::uint32_t position = 0;
    do {
        if (c.ui.pollCancel()) throw LoadFailure{0};
        UnlockItem item;
        try {
            // In a do-while loop, continue goes to the condition, so the next line is still
            // fetched; a skipped line just does not move the bar.
            if (!parseSetupLine(line, c.special, item)) continue;
            if (win::equalsNoCase(fileNamePart(item.source), "TLIB101.RTL")) item.flags &= ~kItemSelected;
            // Provisional: Builder::recalculate() rounds again with the cluster size of the
            // destination.
            item.roundedSize = c.items.roundUp(item.size);
            c.ui.progressStatus(1, item.description);
            // An "@" source is an internal number and not a path, so the second status line stays
            // blank for it. Startup files that were found have lost kItemSpecial and show their
            // path.
            c.ui.progressStatus(0, item.isSpecial() && !item.source.empty() && item.source[0] == '@'
                                       ? std::string()
                                       : loadString(kStrFrom) + item.source);
            c.items.append(std::move(item));
        } catch (const std::bad_alloc&) {
            throw LoadFailure{kStrSetupGrow};
        }
        position += step;
        c.ui.progressSet(position);
    } while (q32::SysFileGetNextLine(script, "", line));
}

// Failures here show two messages: the precise one at once, then kStrInclude from loadScript().
// The entries are gathered in a local vector and moved to c.includes at the end, so a failure
// leaves the earlier include table as it was.
void readInclude(LoadContext& c, q32::SysFile& script) {
    int lines = q32::SysFileGetLinesInSection(script, "INCLUDE");
    if (lines <= 0) {
        show(c, kStrIncludeMissing);
        throw LoadFailure{kStrInclude};
    }
    std::vector<IncludeEntry> entries;
    try {
        entries.reserve(static_cast<std::size_t>(lines) + 1);
    } catch (const std::bad_alloc&) {
        show(c, kStrIncludeMemory);
        throw LoadFailure{kStrInclude};
    }
    std::string line;
    if (!q32::SysFileGetNextLine(script, "INCLUDE", line)) {
        show(c, kStrIncludeFirstLine);
        throw LoadFailure{kStrInclude};
    }
    do {
        IncludeEntry e;
        e.name = trimField(q32::SysFileGetField(line));
        if (e.name.empty() || e.name.size() > kPathMax) {
            // A name that does not fit is never cut: a cut name may be another program.
            show(c, kStrIncludeLine);
            continue;
        }
        auto next = q32::SysFileGetNextField(line);
        // Each step needs the field before it; a line that ends early leaves the remaining flags
        // off and is still a valid entry.
        if (next && q32::SysFileEvaluateBool(q32::SysFileGetField(*next))) e.flags |= kItemAutoexec;
        if (next) next = q32::SysFileGetNextField(*next);
        if (next && q32::SysFileEvaluateBool(q32::SysFileGetField(*next))) e.flags |= kItemConfig;
        entries.push_back(std::move(e));
    } while (q32::SysFileGetNextLine(script, "", line));
    c.includes = std::move(entries);
}

// Frees the script record on every way out.
struct ScriptRecord {
    q32::SysFile file;
    ~ScriptRecord() { q32::SysFileFree(file); }
};

// Closes the progress dialog on every way out.
struct ProgressScope {
    BuildUi& ui;
    ~ProgressScope() { ui.progressClose(); }
};

}  // namespace

// The order matters: trailing blanks go first so that a closing quote is the last character, and
// leading blanks go last so that those inside the quotes go too. The field `" ab"  ` becomes `"
// ab"`, then ` ab`, then `ab`. Blanks before a closing quote are kept, and a bare pair of quotes
// stays as it is.
std::string trimField(std::string_view field) {
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t' || field.back() == '\r'))
        field.remove_suffix(1);
    if (field.size() > 2 && field.front() == '"' && field.back() == '"')
        field = field.substr(1, field.size() - 2);
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
    return std::string(field);
}

// Builds both export texts in full just to measure them, so a call costs as much as an export. A
// key that yields no text adds 0, and the sum is capped at 32 bits.
std::uint32_t registryExportSize() {
    std::uint64_t n = 0;
    if (auto t = win::exportRegedit4(win::RegRoot::LocalMachine)) n += t->size();
    if (auto t = win::exportRegedit4(win::RegRoot::Users)) n += t->size();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu));
}

bool parseSetupLine(std::string_view line, SpecialItemProvider& special, UnlockItem& item) {
    // Clears whatever the caller passed in, so the item is overwritten even when the result is
    // false.
    item = UnlockItem{};
    item.description = cutDescription(trimField(q32::SysFileGetField(line)));
    auto next = q32::SysFileGetNextField(line);
    if (next && q32::SysFileEvaluateBool(q32::SysFileGetField(*next))) item.flags |= kItemRequired;
    if (next) next = q32::SysFileGetNextField(*next);
    if (next && q32::SysFileEvaluateBool(q32::SysFileGetField(*next))) item.flags |= kItemCopyEarly;
    if (next) next = q32::SysFileGetNextField(*next);
    // Takes the whole rest of the line and not just one field, so a separator inside the path does
    // not cut it.
    std::string source = next ? trimField(*next) : std::string();
    if (source.empty()) return false;
    item.flags |= kItemSelected;

    // Looked up by the name as the script writes it, before it is turned into a path or a kind
    // number.
    KnownItem known = knownItem(source);
    item.helpId = known.helpId;
    item.firstPass = known.firstPass ? 1 : 0;
    item.emergency = known.emergency ? 1 : 0;

    if (source.front() == '@') {
        std::string_view name = std::string_view(source).substr(1);
        auto info = specialItemByName(name);
        if (!info) {
            // Unknown names that begin with SYSTEM, in any case, are dropped silently; other
            // unknown names are reported first. Neither yields an item.
            if (win::toUpper(name).rfind("SYSTEM", 0) != 0)
                win::messageBox(loadString(kStrBadSpecial), loadString(kStrErrorCaption),
                                win::kMbOk | win::kMbIconStop);
            return false;
        }
        item.specialKind = info->kind;
        item.source = "@" + std::to_string(info->kind);
        item.destination = std::string(info->destination);
        item.flags |= kItemSpecial;
        switch (info->kind) {
            case kSpecialAutoexecBat:
            case kSpecialConfigSys: {
                auto path = q32::SysFileStartupPath(
                    info->kind == kSpecialAutoexecBat ? q32::kSysFileAutoexecBat : q32::kSysFileConfigSys);
                if (path && path->size() <= kPathMax) {
                    // Once its path is known, the startup file is an ordinary file item, so the
                    // special mark goes. Without a path it stays special and is listed as
                    // unavailable.
                    item.source = *path;
                    item.size = fileLength(*path).value_or(0);
                    item.flags &= ~kItemSpecial;
                } else {
                    item.flags |= kItemUnavailable;
                }
                break;
            }
            case kSpecialRegistry:
                // This name replaces the one from the table and is one that
                // Builder::namedRegistryFile() matches, so the item can be counted out with the
                // registry files.
                item.destination = "SYSTEM.DAT";
                item.size = registryExportSize();
                break;
            default:
                if (info->kind == kSpecialAutoexecRsc) item.flags |= kItemAutoexec;
                if (info->kind == kSpecialConfigRsc) item.flags |= kItemConfig;
                item.size = info->kind == kSpecialCmosInfo ? 576 : 1;
                // An item the provider cannot set up is still listed, but marked so that
                // recalculate() does not copy it.
                if (!special.setUp(item)) item.flags |= kItemUnavailable;
                break;
        }
        return true;
    }

    auto path = resolveItemPath(source);
    if (path && path->size() <= kPathMax) {
        item.source = *path;
        item.size = fileLength(*path).value_or(0);
        item.destination = std::string(fileNamePart(*path));
    } else {
        // Not found, or a path too long for the field (never cut: a cut path may name another file).
        item.source.clear();
        item.destination.clear();
        // The item is still returned, so the list shows it by its description; being unavailable,
        // it gets no copy mark.
        item.flags |= kItemUnavailable;
    }
    return true;
}

int loadScript(LoadContext& c) {
    c.ui.progressOpen(c.autoMode);
    ProgressScope progress{c.ui};
    c.ui.progressTitle(loadString(c.autoMode ? kStrLoadTitleAuto : kStrLoadTitle));
    // This and the progress scope stand outside the try block, so the handlers below show their
    // messages while the dialog is still open. On return the script is freed first, then the
    // dialog closes.
    ScriptRecord script;
    std::string path = c.scriptPath.empty() ? productFolder() + "/" + kScriptName : c.scriptPath;
    try {
        if (!q32::SysFileInit(script.file, q32::kSysFileScript, path)) throw LoadFailure{kStrNoScript};
        if (!q32::SysFileLoad(script.file)) throw LoadFailure{kStrScriptLoad};
        // A script without a version is accepted; one that has it must begin with the number 1, so
        // "1.5" passes and "2" does not.
        if (auto ver = q32::SysFileGetValue(script.file, "VERSION", "VER"); ver && toWord(*ver) != 1)
            throw LoadFailure{kStrBadVersion};

        // Cleared only after the script has loaded and its version has passed, so an earlier
        // failure keeps the old items. A later failure leaves the table partly filled.
        c.items.clear();
        readSetup(c, script.file);
        // Reached with no items when every line was skipped. A cancel noticed now ends the load
        // without a message.
        if (c.items.size() == 0) throw LoadFailure{c.ui.pollCancel() ? 0u : std::uint32_t{kStrNoItems}};
        c.ui.progressSet(99);
        if (c.ui.pollCancel()) throw LoadFailure{0};

        try {
            // These are added as required and selected, but the kItemSystemBoot mark lets
            // recalculate() withdraw them when no formatting is asked for.
            for (const auto& file : q32::SFReportSystemFiles())
                addItem(c.items, file, kItemSystemBoot | kItemRequired | kItemSelected);
        } catch (const std::bad_alloc&) {
            throw LoadFailure{kStrSystemFiles};
        }
        if (c.ui.pollCancel()) throw LoadFailure{0};

        readInclude(c, script.file);
        if (c.ui.pollCancel()) throw LoadFailure{0};

        // Comes last because it works from both the include table and the items filled in above.
        if (!c.special.buildStartupFiles(script.file, c.includes, c.items))
            throw LoadFailure{kStrStartupFiles};
        c.ui.progressSet(100);
    } catch (const LoadFailure& f) {
        if (f.message) show(c, f.message);
        return 0;
    } catch (const std::bad_alloc&) {
        show(c, kStrSetupMemory);
        return 0;
    }
    return 1;
}

}  // namespace osv::tobrinel

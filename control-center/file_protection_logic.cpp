/*
 * Moves the re-encryption delay between registry, driver and spin control, and builds the text
 * lines that show which pending files lie in which folder. Reading the delay falls back to the
 * default instead of failing, while writing it reports a registry failure but still reaches the
 * driver. The folder list is made from two driver enumerations, matched by folder path.
 */
#include "control-center/file_protection_logic.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "control-center/mirka_strings.h"
#include "platform/win/byte_order.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"

namespace osv::mirka {

namespace {

// A driver path cut at its last '/': the folder (without the slash) and the name.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// A lone "/" is kept, so the root does not turn into an empty folder name.
std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool sameFolder(const std::string& a, const std::string& b) {
    return win::equalsNoCase(withoutTrailingSlash(a), withoutTrailingSlash(b));
}

}  // namespace

std::uint32_t readReencryptionDelay() {
    try {
        const auto key = win::Registry::open(win::RegRoot::LocalMachine, kAutocryptKey);
        if (!key) return kDefaultDelay;
        const auto value = key->readValue(kDelayValue);
        // The size is checked first because loadU32 takes four bytes from the data.
        if (!value || value->data.size() != 4) return kDefaultDelay;
        return win::loadU32(value->data.data());
    } catch (const win::RegistryError&) {
        return kDefaultDelay;
    }
}

bool applyReencryptionDelay(std::uint32_t seconds, ProtectionDriver& driver) {
    bool written = true;
    try {
        const win::Registry key = win::Registry::create(win::RegRoot::LocalMachine, kAutocryptKey);
        std::array<std::uint8_t, 4> bytes{};
        win::storeU32(bytes.data(), seconds);
        key.writeBinary(kDelayValue, bytes);
    } catch (const win::RegistryError&) {
        written = false;
    }
    // Placed after the try block so that a registry error, caught above, cannot skip it.
    driver.setQuivaneDelay(seconds);
    return written;
}

bool launchFileManager() {
    const char* home = std::getenv("HOME");
    const std::string folder = home && *home ? home : "/";
    // ShellExecute's convention: a result above 32 means success, lower values are error codes.
    return win::shellExecute("explore", folder, "", {}, win::ShowMode::Normal) > 32;
}

void openDelaySpin(ui::UpDownModel& spin, std::uint32_t delay) {
    spin.setRange(kDelayLowest, kDelayHighest);
    spin.setFirstStep(kDelayStep);
    spin.setPosition(static_cast<int>(delay));
}

DelayVerdict judgeDelay(ui::UpDownModel& spin, std::uint32_t oldDelay) {
    DelayVerdict v;
    // Taken before the edit may be reset, so the verdict rests on what the spin answered when OK
    // was pressed.
    const std::uint32_t answer = spin.answer();
    if (!spin.textShowsPosition()) spin.resetText();
    // A failed answer carries its error in the high word, far outside the range.
    if (answer < 5 || answer > 995) {
        v.verdict.message = kMsgDelayOutOfRange;
        v.verdict.focus = kEditDelay;
        return v;
    }
    v.close = true;
    // An unchanged delay closes the dialog with `accepted` empty, so the caller has nothing to
    // apply.
    if (answer != oldDelay) v.accepted = answer;
    return v;
}

FolderListing listQuivaneFolders(ProtectionDriver& driver) {
    FolderListing listing;
    std::vector<DriverPathPair> pending;
    DriverPathPair entry;
    // Collected once up front because every folder below is compared with the whole list. Entries
    // with an empty second path are neither counted nor listed.
    for (std::uint32_t i = 0; driver.enumFileObject(i, entry); ++i)
        if (!entry.second.empty()) pending.push_back(entry);
    listing.pending = pending.size();

    DriverPathPair folder;
    for (std::uint32_t i = 0; driver.enumQuivaneFolder(i, folder); ++i) {
        listing.lines.push_back({folder.second, true});
        // The folder's own line is already in the list; paths this short just get no files matched
        // to them.
        if (folder.first.size() < 3 || folder.second.size() < 3) continue;
        for (const DriverPathPair& file : pending) {
            const auto [secondFolder, secondName] = splitPath(file.second);
            // The second path is tried first, and a match skips the first path, so a file appears
            // once under a folder even if both match. With folder "/c/d/" and file "/c/d/x.txt",
            // both sides reduce to "/c/d" and the line is "    x.txt".
            if (sameFolder(secondFolder, folder.second)) {
                listing.lines.push_back({"    " + secondName, false});
                continue;
            }
            const auto [firstFolder, firstName] = splitPath(file.first);
            if (!file.first.empty() && sameFolder(firstFolder, folder.first))
                listing.lines.push_back({"    " + firstName, false});
        }
    }
    return listing;
}

std::string pendingCountText(std::size_t count) {
    std::string format = loadString(kStrPendingCount);
    // Replaces the first "%u" by hand, so a string without the mark comes back unchanged.
    const auto at = format.find("%u");
    if (at != std::string::npos) format.replace(at, 2, std::to_string(count));
    return format;
}

}  // namespace osv::mirka

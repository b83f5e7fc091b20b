/*
 * Judges typed answers before an installation and packs the accepted ones into a fixed-layout
 * block. The checks change nothing on disk and keep no state: each returns the first problem it
 * meets as a sentence, or an empty value. installationBlock does not repeat them, so the name and
 * password must have passed primaryNameProblem and newPasswordProblem first.
 */
#include "agent/setup/setup_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/kernel/installation_block.h"
#include "security-library/kernel/user.h"
#include "security-library/kernel/ws_config.h"

namespace osv::setup {
namespace {

// Names the library gives its own users.
constexpr std::array<std::string_view, 4> kReservedNames = {"KVX_KERNEL", "KVX_CONSOLE", "KVX_OTP", "GUEST"};

// The cast matters where char is signed: byte 0xC3 of a UTF-8 letter would be -61 there and count
// as a control character, while as unsigned it is 195.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Writes no terminator itself: it copies at most room - 1 bytes and relies on the block being
// zero-filled, so a 100-byte field takes 99 bytes of text and keeps its last zero.
void putText(win::SecureBytes& block, std::size_t at, std::size_t room, std::string_view text) {
    // Fields keep a zero at their end; callers checked the lengths.
    std::copy_n(text.begin(), std::min(text.size(), room - 1),
                block.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::string primaryNameProblem(std::string_view name) {
    if (name.empty()) return "The user name is empty.";
    if (name.size() > kMaxNameBytes)
        return "The user name is longer than " + std::to_string(kMaxNameBytes) + " bytes.";
    if (hasControl(name)) return "The user name holds a control character.";
    // front() and back() need at least one character, which the first check ensures.
    if (name.front() == ' ' || name.back() == ' ') return "The user name starts or ends with a space.";
    // Compared in upper case and as a whole: "guest" is refused, "guest1" is not.
    const std::string upper = win::toUpper(name);
    if (std::find(kReservedNames.begin(), kReservedNames.end(), upper) != kReservedNames.end())
        return "The name " + upper + " belongs to the system.";
    return {};
}

std::string newPasswordProblem(std::string_view password, std::string_view confirmation,
                               std::size_t minLength) {
    if (password.empty()) return "The password is empty.";
    if (password.size() < minLength)
        return "The password is shorter than " + std::to_string(minLength) + " characters.";
    if (password.size() > kMaxPasswordBytes)
        return "The password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes.";
    // The block's text fields end at a zero byte, so one inside the password would look like its
    // end.
    if (password.find('\0') != std::string_view::npos) return "The password holds a zero byte.";
    if (password != confirmation) return "The passwords do not match.";
    return {};
}

FolderChoice chooseFolder(const std::optional<std::string>& given, const std::string& home,
                          const std::filesystem::path& cwd, const std::filesystem::path& machineRoot) {
    namespace fs = std::filesystem;
    fs::path path;
    if (given) {
        // An empty answer is an error and does not fall back to the home folder; only a missing
        // one does.
        if (given->empty()) return {{}, "The folder is empty."};
        path = fs::path(*given);
        if (path.is_relative()) path = cwd / path;
    } else {
        if (home.empty() || fs::path(home).is_relative()) return {{}, "HOME is not set to a full path."};
        path = fs::path(home) / "Protected";
    }
    // Works on the text alone, so the folder need not exist yet: /home/a/x/../docs/ becomes
    // /home/a/docs/, and the loop then drops the slash. The loop keeps a lone "/", which the next
    // check refuses.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") return {{}, "The root folder cannot be protected."};
    if (text.size() > kMaxFolderBytes)
        return {{}, "The folder's path is longer than " + std::to_string(kMaxFolderBytes) + " bytes."};
    if (hasControl(text)) return {{}, "The folder's path holds a control character."};
    std::string root = machineRoot.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Compared by path components, not by leading characters. With the root /var/osv, /var/osv/db
    // gives "db" and the root itself gives ".", both refused; /var/osv2 gives "../osv2" and
    // passes. The emptiness test must come before begin() is read.
    const fs::path inside = fs::path(text).lexically_relative(root);
    if (!root.empty() && !inside.empty() && *inside.begin() != "..")
        return {{}, "The folder is in the machine root, whose files the workstation itself uses."};
    return {fs::path(text), {}};
}

std::optional<std::string> folderOpenToOthers(const std::filesystem::path& folder) {
    struct stat st {};
    // 0011 is the search bit of the group and of others. Mode 0755 is reported; 0744 is not, since
    // reading a folder's names does not let anyone enter it.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0011) == 0)
        return std::nullopt;
    // The mask leaves at most four octal digits, so they and the terminator fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return folder.string() + " lets other users in (mode " + mode +
           "): they will read its files as stored (encrypted), and be refused while a file lies decrypted.";
}

std::optional<std::uint32_t> parseDelay(std::string_view text) {
    constexpr std::uint32_t kMaxDelay = 86400;
    // Five digits are enough for 86400 and keep the sum at 99999 or less, so it cannot overflow.
    // Leading zeros count towards the five: "00060" is 60, "000060" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        // Signs, spaces and decimal points end here as well.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Needed for five-digit values above the limit, such as 86401.
    if (value > kMaxDelay) return std::nullopt;
    return value;
}

win::SecureBytes installationBlock(const InstallRequest& r) {
    namespace install = osv::kvx::install;
    // The zeros matter: they end the text fields, and whatever is not written below stays zero.
    win::SecureBytes b(osv::kvx::kInstallationBlockSize, 0);
    const auto word = [&](std::size_t at, std::uint16_t v) { win::storeU16(b.data() + at, v); };
    // The password rules come from a default-constructed configuration, so a changed default
    // reaches new installations without an edit here.
    const CKVXWSConfig defaults;
    putText(b, install::kPrimaryName, kMaxNameBytes + 1, r.name);
    putText(b, install::kPassword, kMaxPasswordBytes + 1, r.password);
    word(install::kMinLength, defaults.MinLength.Get());
    word(install::kMaxLife, defaults.MaxLife.Get());
    word(install::kMinLife, defaults.MinLife.Get());
    word(install::kHistory, defaults.History.Get());
    using namespace osv::kvx;
    word(install::kRights,
         static_cast<std::uint16_t>(kRightClearAudit | kRightLogonMessage | kRightScreenLockTimeout |
                                    kRightConfiguration | kRightUninstall | kRightManageUsers |
                                    kRightKeyLength | kRightBootLock));
    word(install::kKeySize, defaults.KeySizeNew.Get());
    word(install::kIdleMinutes, defaults.IdleMinutes.Get());
    word(install::kCaseSensitive, defaults.CaseSensitive.Get());
    word(install::kAuditing, 1);
    // Both directories are stored with a slash at the end, so they are expected without one: /x/db
    // is written as /x/db/.
    putText(b, install::kRoot, install::kDirectorySize, r.databaseDir.string() + "/");
    putText(b, install::kProduct, install::kDirectorySize, r.productDir.string() + "/");
    return b;
}

}  // namespace osv::setup

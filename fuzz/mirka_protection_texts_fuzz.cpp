// What the screen-lock and file-protection pages take from outside: the
// logon message's records and pasted text, the stored hot key, and the
// driver's paths of pending files and protected folders. The first byte
// picks the part; the rest is its input.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control-center/file_protection_logic.h"
#include "control-center/logon_message_text.h"
#include "fuzz/fuzz_support.h"
#include "platform/ui/hot_key_rules.h"

namespace {

using osv::mirka::LogonMessageText;

// Records split at NUL bytes; a text the edit takes splits and joins back
// into a text it takes, and every line it gives fits a record.
void logonText(std::string_view input) {
    LogonMessageText::Lines records;
    std::size_t line = 0;
    for (std::size_t start = 0; line < records.size() && start <= input.size(); ++line) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        records[line] = std::string(input.substr(start, end - start));
        start = end + 1;
    }
    const std::string joined = LogonMessageText::join(records);
    const LogonMessageText::Lines lines = LogonMessageText::split(joined);
    if (LogonMessageText::fits(joined)) {
        OSV_FUZZ_CHECK(LogonMessageText::countedLength(joined) <= osv::mirka::kLogonTextLimit);
        for (const std::string& l : lines) OSV_FUZZ_CHECK(l.size() <= osv::mirka::kLogonLineBytes);
        OSV_FUZZ_CHECK(LogonMessageText::fits(LogonMessageText::join(lines)) || lines[0].empty() ||
                       lines[1].empty());
    }
    const std::size_t lineLength = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    if (LogonMessageText::pasteFits(lineLength, input))
        OSV_FUZZ_CHECK(lineLength <= osv::mirka::kLogonLineLimit);
}

// Any stored value: the control holds a valid combination, and a key it
// would take converts back to the same registry form.
void hotKey(std::string_view input) {
    if (input.size() < 2) return;
    const std::uint16_t stored = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) |
                                                            static_cast<unsigned char>(input[1]) << 8);
    const std::uint16_t control = osv::ui::validHotKey(osv::ui::hotKeyFromRegistryForm(stored));
    if (control != 0) OSV_FUZZ_CHECK(osv::ui::hotKeyHasModifier(control));
    OSV_FUZZ_CHECK(osv::ui::hotKeyFromRegistryForm(osv::ui::hotKeyToRegistryForm(control)) == control);
}

// Pairs of NUL-separated paths: a pending file list, then after an empty
// pair the folders. Every line is a folder or a name of a pending file.
class TextDriver : public osv::mirka::ProtectionDriver {
  public:
    explicit TextDriver(std::string_view input) {
        std::vector<std::string> parts;
        for (std::size_t start = 0; start <= input.size();) {
            const std::size_t end = std::min(input.find('\0', start), input.size());
            parts.emplace_back(input.substr(start, end - start));
            start = end + 1;
        }
        bool inFolders = false;
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
            if (parts[i].empty() && parts[i + 1].empty()) {
                inFolders = true;
                continue;
            }
            (inFolders ? folders : files).push_back({parts[i], parts[i + 1]});
        }
    }
    bool setQuivaneDelay(std::uint32_t) override { return true; }
    bool enumFileObject(std::uint32_t i, osv::mirka::DriverPathPair& e) override {
        if (i >= files.size()) return false;
        e = files[i];
        return true;
    }
    bool enumQuivaneFolder(std::uint32_t i, osv::mirka::DriverPathPair& f) override {
        if (i >= folders.size()) return false;
        f = folders[i];
        return true;
    }
    bool quivaneScan(std::uint32_t, std::uint32_t) override { return true; }
    bool setReloadFlag() override { return true; }
    std::vector<osv::mirka::DriverPathPair> files, folders;
};

void folderList(std::string_view input) {
    TextDriver driver(input);
    const osv::mirka::FolderListing l = osv::mirka::listQuivaneFolders(driver);
    std::size_t pending = 0;
    for (const auto& f : driver.files)
        if (!f.second.empty()) ++pending;
    OSV_FUZZ_CHECK(l.pending == pending);
    std::size_t folderLines = 0;
    for (const auto& line : l.lines) {
        if (line.folder) {
            ++folderLines;
            continue;
        }
        OSV_FUZZ_CHECK(line.text.rfind("    ", 0) == 0);
        OSV_FUZZ_CHECK(line.text.find('/', 4) == std::string::npos);
    }
    OSV_FUZZ_CHECK(folderLines == driver.folders.size());
    OSV_FUZZ_CHECK(l.lines.size() <= driver.folders.size() * (pending + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            logonText(input);
            break;
        case 1:
            hotKey(input);
            break;
        default:
            folderList(input);
            break;
    }
    return 0;
}

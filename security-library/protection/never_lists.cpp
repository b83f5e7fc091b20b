#include "security-library/protection/never_lists.h"

#include <vector>

#include "platform/q32/q32krnld.h"
#include "platform/win/file_error.h"
#include "security-library/core/library_strings.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/korvid_export.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"
#include "security-library/protection/product_directory.h"

namespace osv::kvx {
namespace {

// A file of the product directory, joined as every such path is; nothing
// when it would not fit a path.
std::optional<std::string> productFile(const std::string& directory, std::string_view name) {
    if (directory.size() >= Q32_MAX_PATH) return std::nullopt;
    std::vector<char> path(Q32_MAX_PATH, '\0');
    std::copy(directory.begin(), directory.end(), path.begin());
    const std::string file(name);
    if (!NameAppendFile(path.data(), file.c_str())) return std::nullopt;
    return std::string(path.data());
}

// The list file at `path`, created with an empty list when missing.
NeverListContents readOrCreate(const std::string& path, std::span<const std::uint8_t> key, std::size_t cap) {
    createEmptyNeverListFile(path, key);
    return readNeverListFile(path, key, cap);
}

}  // namespace

NeverLists& NeverLists::instance() {
    static NeverLists lists;
    return lists;
}

std::uint16_t NeverLists::build() {
    std::lock_guard lock(mutex_);
    return buildLocked();
}

bool NeverLists::add(std::string_view pattern) {
    std::optional<NeverEncryptEntry> entry = makeNeverEncryptEntry(pattern);
    if (!entry) return false;
    list_->push_back(std::move(*entry));
    return true;
}

std::uint16_t NeverLists::buildLocked() {
    list_.reset();
    try {
        list_.emplace();
        for (std::string_view pattern : kBuiltInNeverEncryptPatterns) add(pattern);
        for (std::uint32_t id : {kRuleFileNameString, kRuleFileAliasString}) {
            std::optional<std::string> name = libraryStrings().find(id);
            if (!name || !add(*name)) return kNeverListFailed;
        }

        // The files live in the product directory; without one (or with an
        // empty one, which would put them in whatever folder the process runs
        // in) nothing is read or created.
        std::optional<std::string> directory = productDirectory();
        if (!directory || directory->empty()) return kNeverListFailed;
        if (!readNeverEncrypt(*directory)) return kNeverListFailed;
        return readNeverDecrypt(*directory);
    } catch (...) {
        // A list file or the registry could not be read, the key was refused
        // by the cipher (CKVXException), or memory ran out: what was added so
        // far stays.
        return kNeverListFailed;
    }
}

bool NeverLists::readNeverEncrypt(const std::string& directory) {
    std::optional<std::string> path = productFile(directory, kNeverEncryptFileName);
    if (!path) return false;
    const SecureBytes key = neverListKey();
    const NeverListContents contents = readOrCreate(*path, key, SIZE_MAX);
    for (const std::string& pattern : contents.names) add(pattern);
    return contents.complete;
}

std::uint16_t NeverLists::readNeverDecrypt(const std::string& directory) {
    // A list rewritten with fewer programs (or none) must take the others out
    // of the driver's table, so every read starts from an empty table.
    neverDecrypt_ = {};
    std::optional<std::string> path = productFile(directory, kNeverDecryptFileName);
    if (!path) return kNeverListBuilt;
    const SecureBytes key = neverListKey();
    std::optional<NeverListContents> contents;
    try {
        contents = readOrCreate(*path, key, kNeverDecryptEntries);
    } catch (const win::FileException&) {
        // A never-decrypt list that can be neither created nor opened is no
        // failure of the never-encrypt list.
        return kNeverListBuilt;
    }
    for (std::size_t i = 0; i < contents->names.size() && i < kNeverDecryptEntries; ++i)
        neverDecrypt_.programs[i] = contents->names[i];
    // A list that could not be read whole leaves the driver's table as it
    // was.
    if (!contents->complete) return kNeverListFailed;
    const driver::Bytes table = neverDecrypt_.encode();
    SKSetNeverDecryptApps(table.data());
    return kNeverListBuilt;
}

bool NeverLists::contains(std::string_view path) {
    std::lock_guard lock(mutex_);
    std::uint32_t reload = 1;
    if (SKGetReloadFlag(&reload) != 0) reload = 1;
    if (reload != 0) list_.reset();
    // A failed build still answers from the entries it added.
    if (!list_) buildLocked();
    if (!list_) return false;

    std::optional<NeverEncryptPath> parts = splitNeverEncryptPath(path);
    if (!parts) return false;
    for (auto entry = list_->rbegin(); entry != list_->rend(); ++entry)
        if (matchesNeverEncryptEntry(*entry, *parts)) return true;
    return false;
}

void NeverLists::shutdown() {
    std::lock_guard lock(mutex_);
    list_.reset();
}

std::optional<std::vector<NeverEncryptEntry>> NeverLists::entries() const {
    std::lock_guard lock(mutex_);
    if (!list_) return std::nullopt;
    return std::vector<NeverEncryptEntry>(list_->rbegin(), list_->rend());
}

driver::NeverDecryptTable NeverLists::neverDecryptTable() const {
    std::lock_guard lock(mutex_);
    return neverDecrypt_;
}

}  // namespace osv::kvx

uint16_t KORVID_BuildNeverEncryptList(void) {
    return osv::kvx::korvidExport(osv::kvx::kNeverListFailed,
                                  [] { return osv::kvx::NeverLists::instance().build(); });
}

int KORVID_FileOnNeverEncryptList(const char* path) {
    if (path == nullptr) return 0;
    return osv::kvx::korvidExport(0, [&] { return osv::kvx::NeverLists::instance().contains(path) ? 1 : 0; });
}

void KORVID_ShutdownNeverEncryptList(void) {
    osv::kvx::korvidExport(0, [] {
        osv::kvx::NeverLists::instance().shutdown();
        return 0;
    });
}

/*
 * Turns a Windows library name into an ELF file name, finds that file in one folder, loads it and
 * looks up its exports. load() keeps the loader's link map next to the handle, and find() compares
 * it with the owner of each symbol it gets, which is how symbols of dependencies are told apart.
 * Failures are reported as null or empty results.
 */
#include "platform/win/library.h"

#include <dlfcn.h>
#include <link.h>

#include <system_error>

#include "platform/win/text.h"

namespace osv::win {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Handles ASCII alone, so the result does not depend on the locale and the bytes of UTF-8
// characters pass through unchanged.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string libraryFileName(std::string_view dllName) {
    if (dllName.empty() || dllName.find_first_of("/\\:") != std::string_view::npos) return {};
    // A NUL would end the path early once it is passed on as a C string.
    if (dllName.find('\0') != std::string_view::npos) return {};
    std::string_view base = dllName;
    // The size test keeps a bare ".DLL" whole, giving "lib.dll.so" instead of an empty base.
    if (base.size() > 4 && equalsNoCase(base.substr(base.size() - 4), ".DLL")) base.remove_suffix(4);
    if (base.empty() || base == "." || base == "..") return {};
    std::string out = "lib";
    for (char c : base) out += asciiLower(c);
    out += ".so";
    return out;
}

std::string_view undecoratedName(std::string_view name) {
    if (name.size() < 3 || name.front() != '_') return name;
    const auto at = name.rfind('@');
    if (at == std::string_view::npos || at < 2 || at + 1 == name.size()) return name;
    for (std::size_t i = at + 1; i < name.size(); ++i) {
        if (!isDigit(name[i])) return name;
    }
    // In "_Name@12" the '@' is at 5, so the 4 characters from index 1 are taken: "Name". "_@12"
    // has its '@' at 1 and was returned unchanged above.
    return name.substr(1, at - 1);
}

std::unique_ptr<Library> Library::load(const std::filesystem::path& folder, std::string_view dllName) {
    const std::string wanted = libraryFileName(dllName);
    if (wanted.empty() || folder.empty()) return nullptr;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(folder, ec);
    if (ec) return nullptr;

    // The exact name first; otherwise the one entry whose name matches
    // without regard to case (several such entries: the first in name order,
    // so the choice does not depend on the directory's order).
    std::filesystem::path chosen;
    if (std::filesystem::is_regular_file(dir / wanted, ec)) {
        chosen = dir / wanted;
    } else {
        std::string best;
        // Constructing the iterator sets `ec` anew, so an error left by the exact-name check does
        // not stop the scan.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!equalsNoCase(name, wanted)) continue;
            // A separate error code, so that one entry whose type cannot be read is passed over
            // without ending the loop.
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            if (best.empty() || name < best) best = name;
        }
        if (best.empty()) return nullptr;
        chosen = dir / best;
    }

    // The path holds a '/', so dlopen takes the file itself and searches nothing.
    void* handle = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    struct link_map* map = nullptr;
    // Without the link map find() could not tell whose symbol it got, so the load fails and the
    // handle is released here, as no Library owns it yet.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle, map, chosen));
}

Library::Library(void* handle, const void* linkMap, std::filesystem::path path)
    : handle_(handle), linkMap_(linkMap), path_(std::move(path)) {}

// Addresses obtained from find() must not be used after this, since closing the handle may unmap
// the code.
Library::~Library() {
    dlclose(handle_);
}

void* Library::find(std::string_view name) const {
    const std::string symbol(undecoratedName(name));
    if (symbol.empty() || symbol.find('\0') != std::string::npos) return nullptr;
    void* address = dlsym(handle_, symbol.c_str());
    // A symbol whose value is null is treated like an absent one.
    if (!address) return nullptr;
    // dlsym also walks the libraries this one depends on; only its own
    // exports count.
    Dl_info info{};
    struct link_map* owner = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) return nullptr;
    return owner == linkMap_ ? address : nullptr;
}

}  // namespace osv::win

// The path-name functions.
#include <string>

#include "platform/q32/guard.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/short_name.h"

using osv::q32::guarded;
using osv::q32::readInput;
using osv::q32::writeOutput;

namespace {

// Where the last component of a path starts.
std::size_t lastComponentStart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    // Without a slash the whole path is the component; a path ending in '/' gives its own length,
    // so the component is empty.
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where the extension's dot is in the last component, or npos.
std::size_t extensionDot(std::string_view path) {
    std::size_t start = lastComponentStart(path);
    std::size_t dot = path.rfind('.');
    // A dot before the last component belongs to a folder: in "a.d/file" the dot at 1 lies before
    // the start at 4, so there is no extension.
    return dot == std::string_view::npos || dot < start ? std::string_view::npos : dot;
}

// A name part with its wildcards matching nothing: the shortest plain text
// the part matches.
std::string withoutWildcards(std::string_view part) {
    std::string plain;
    for (char c : part)
        if (c != '*' && c != '?') plain.push_back(c);
    return plain;
}

// Failure of a function with an output: the output is left empty.
int fail(char* out) {
    if (out) *out = '\0';
    return 0;
}

}  // namespace

extern "C" {

int NameAppendFile(char* path, const char* name) {
    return guarded(0, [&] {
        std::string_view p, n;
        if (!readInput(path, p, osv::q32::kInPlaceLimit) || !readInput(name, n)) return 0;
        // The copy is needed because p views the same buffer that writeOutput fills below.
        std::string joined(p);
        while (!n.empty() && n.front() == '/') n.remove_prefix(1);
        // An empty path gets no separator, so "" and "/x" join to the relative name "x".
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        joined.append(n);
        // The added 1 is the terminating zero: 259 bytes of text fit, 260 do not.
        if (joined.size() + 1 > Q32_MAX_PATH) {
            errno = ENAMETOOLONG;
            return 0;  // the caller's path stays as it was
        }
        return writeOutput(path, Q32_MAX_PATH, joined) ? 1 : 0;
    });
}

int NameReturnPath(const char* path, char* out) {
    return guarded(0, [&] {
        std::string_view p;
        if (!readInput(path, p)) return fail(out);
        // This piece still ends in its slash. The trimming below stops at one character, so
        // "/c.txt" keeps the root "/", while "/a//b" gives "/a".
        std::string_view folder = p.substr(0, lastComponentStart(p));
        while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
        return writeOutput(out, Q32_MAX_PATH, folder) ? 1 : 0;
    });
}

int NameReturnFileEx(const char* path, char* out) {
    return guarded(0, [&] {
        std::string_view p;
        if (!readInput(path, p)) return fail(out);
        return writeOutput(out, Q32_MAX_PATH, p.substr(lastComponentStart(p))) ? 1 : 0;
    });
}

int NameReturnExtensionEx(const char* path, char* out, int room) {
    return guarded(0, [&] {
        // Tested first and answered without fail(), which would write a byte into a buffer that
        // has no room for it.
        if (room <= 0) {
            errno = EINVAL;
            return 0;
        }
        std::string_view p;
        if (!readInput(path, p)) return fail(out);
        std::size_t dot = extensionDot(p);
        // "a." and "a" both come out as an empty extension.
        std::string_view ext = dot == std::string_view::npos ? std::string_view() : p.substr(dot + 1);
        return writeOutput(out, static_cast<std::size_t>(room), ext) ? 1 : 0;
    });
}

int NameReturnExtension(const char* path, char* out) {
    return NameReturnExtensionEx(path, out, Q32_MAX_PATH);
}

int NameStripExtension(char* name) {
    return guarded(0, [&] {
        std::string_view n;
        if (!readInput(name, n, osv::q32::kInPlaceLimit)) return 0;
        std::size_t dot = extensionDot(n);
        // n starts at name[0], so its dot index holds for the buffer too. A name without an
        // extension stays unchanged and still counts as success.
        if (dot != std::string_view::npos) name[dot] = '\0';
        return 1;
    });
}

int NameReturnLongName(const char* shortPath, char* out, int /*flags*/) {
    return guarded(0, [&] {
        // out is emptied before the input is read, so shortPath must not be the same buffer.
        if (out) *out = '\0';
        std::string_view p;
        if (!readInput(shortPath, p)) return 0;
        return writeOutput(out, Q32_MAX_PATH, osv::win::longPathName(std::string(p))) ? 1 : 0;
    });
}

int NameUnWildcard(const char* name, char* out) {
    return guarded(0, [&] {
        std::string_view n;
        if (!readInput(name, n)) return fail(out);
        // With the folders dropped first, the dot search below cannot hit a folder's dot.
        n = n.substr(lastComponentStart(n));
        std::size_t dot = n.rfind('.');
        // Only the last dot splits the name: "a*.b.c?" becomes "a.b" here and gets ".c" below.
        std::string plain = withoutWildcards(dot == std::string_view::npos ? n : n.substr(0, dot));
        // An extension left empty takes its dot along.
        if (dot != std::string_view::npos) {
            const std::string ext = withoutWildcards(n.substr(dot + 1));
            if (!ext.empty()) plain += "." + ext;
        }
        if (plain.empty()) return fail(out);
        return writeOutput(out, 256, plain) ? 1 : 0;
    });
}

}  // extern "C"

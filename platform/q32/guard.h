#pragma once
// Shared by the functions of the library: no exception leaves a C function,
// and no text is read or written past the bounds the callers rely on.
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/q32/q32krnld.h"
#include "platform/win/file_error.h"

namespace osv::q32 {

// The longest input the library reads: a path field of 261 bytes.
inline constexpr std::size_t kInputLimit = Q32_MAX_PATH + 1;
// A buffer changed in place is an output buffer too, and those hold
// Q32_MAX_PATH bytes: its text is never read past them.
inline constexpr std::size_t kInPlaceLimit = Q32_MAX_PATH;

// Runs `body`; an exception becomes `onError` with errno set.
template <typename R, typename F>
R guarded(R onError, F&& body) noexcept {
    try {
        return body();
    } catch (const win::FileException& e) {
        errno = e.osError() ? e.osError() : EIO;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return onError;
}

// A caller's zero-terminated input, or false (errno set) when it is null or
// has no terminator within `limit` bytes, the size of the caller's buffer.
inline bool readInput(const char* s, std::string_view& out, std::size_t limit = kInputLimit) {
    if (!s) {
        errno = EINVAL;
        return false;
    }
    std::size_t n = ::strnlen(s, limit);
    if (n == limit) {
        errno = ENAMETOOLONG;
        return false;
    }
    out = std::string_view(s, n);
    return true;
}

// Writes `text` and its terminator into `room` bytes; a text that does not
// fit leaves an empty string and gives false.
inline bool writeOutput(char* out, std::size_t room, std::string_view text) {
    if (!out || room == 0) {
        errno = EINVAL;
        return false;
    }
    if (text.size() + 1 > room || text.find('\0') != std::string_view::npos) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

}  // namespace osv::q32

/*
 * Passes dialog requests to one process-wide handler and works on the filter and path strings that
 * dialogs use. A mutex guards the handler slot, and both running a dialog and replacing the
 * handler take it. The string functions share no state with the handler.
 */
#include "platform/ui/file_dialog_seam.h"

#include <mutex>
#include <utility>

namespace osv::ui {

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

FileDialogHandler& handlerSlot() {
    static FileDialogHandler h;
    return h;
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are kept, which the pairing in parseFileFilter relies on: "a||" gives "a", ""
    // and "".
    while (true) {
        std::size_t p = text.find(sep, start);
        parts.emplace_back(
            text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> runFileDialog(const FileDialogRequest& request) {
    FileDialogHandler h;
    {
        // The handler is copied and called after the lock is released, so it may itself install
        // another handler without deadlock.
        std::lock_guard lock(handlerMutex());
        h = handlerSlot();
    }
    if (!h) return std::nullopt;
    return h(request);
}

FileDialogHandler setFileDialogHandler(FileDialogHandler handler) {
    std::lock_guard lock(handlerMutex());
    return std::exchange(handlerSlot(), std::move(handler));
}

std::vector<FileFilterEntry> parseFileFilter(std::string_view filter) {
    std::vector<FileFilterEntry> out;
    std::vector<std::string> parts = split(filter, '|');
    // Parts pair up as name and patterns; a last name without a partner fails i + 1 < size and is
    // left out.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty()) break;  // the closing "||"
        if (parts[i + 1].empty()) continue;
        FileFilterEntry e;
        e.name = parts[i];
        for (auto& p : split(parts[i + 1], ';'))
            if (!p.empty()) e.patterns.push_back(p);
        out.push_back(std::move(e));
    }
    return out;
}

std::string withDefaultExtension(std::string_view path, std::string_view extension) {
    std::string out(path);
    if (extension.empty() || out.empty() || out.back() == '/') return out;
    std::size_t slash = out.rfind('/');
    std::string_view name = std::string_view(out).substr(slash == std::string::npos ? 0 : slash + 1);
    // Only the file name is searched, so "a.b/c" still gains the extension; a leading dot does not
    // count as one.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        out += '.';
        out += extension;
    }
    return out;
}

}  // namespace osv::ui

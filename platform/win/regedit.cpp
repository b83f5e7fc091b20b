#include "platform/win/regedit.h"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/registry_store.h"
#include "platform/win/text.h"

namespace osv::win {

using detail::Query;
using detail::Store;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A hex line is broken once it has reached this many columns, so that with
// its trailing backslash it never passes column 80.
constexpr std::size_t kHexWrapColumn = 77;

std::string escapedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void appendHex(std::string& out, std::size_t column, const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
        if (i + 1 == bytes.size()) break;
        out += ',';
        column += 3;
        if (column >= kHexWrapColumn) {
            out += '\\';
            out += kLineEnd;
            out += "  ";
            column = 2;
        }
    }
}

struct Node {
    std::int64_t id;
    std::string name;
};

std::vector<Node> children(Store& store, std::int64_t id) {
    Query q(store, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY folded");
    q.bind(1, id);
    std::vector<Node> out;
    while (q.step()) out.push_back({q.integer(0), q.text(1)});
    return out;
}

std::vector<RegValue> values(Store& store, std::int64_t id) {
    Query q(store, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
    q.bind(1, id);
    std::vector<RegValue> out;
    while (q.step()) out.push_back(RegValue{q.text(0), static_cast<RegType>(q.integer(1)), q.blob(2)});
    return out;
}

}  // namespace

std::string formatRegedit4Value(const RegValue& value) {
    std::string out = value.name.empty() ? std::string("@") : escapedString(value.name);
    out += '=';
    const auto& d = value.data;
    std::string_view prefix;
    std::vector<std::uint8_t> hexBytes = d;
    char typed[16];
    switch (value.type) {
        case RegType::String: {
            std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
            // A line break inside a string would end the line of the export,
            // so such a string goes out in hex as the registry holds it.
            if (text.find_first_of("\r\n") == std::string_view::npos &&
                text.find('\0') == std::string_view::npos)
                return out + escapedString(text);
            prefix = "hex(1):";
            hexBytes.push_back(0);
            break;
        }
        case RegType::Dword:
            if (d.size() == 4) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", d[3], d[2], d[1], d[0]);
                return out + buf;
            }
            prefix = "hex(4):";
            break;
        case RegType::Binary:
            prefix = "hex:";
            break;
        default:
            std::snprintf(typed, sizeof typed, "hex(%x):", static_cast<unsigned>(value.type));
            prefix = typed;
            break;
    }
    out += prefix;
    appendHex(out, out.size(), hexBytes);
    return out;
}

std::optional<std::string> exportRegedit4(RegRoot root, std::string_view path) {
    Store& store = detail::storeFor(detail::currentStoreFile());
    std::int64_t top = detail::rootId(store, root);
    if (top == 0) return std::nullopt;  // the current user's key, missing from a read-only store
    return readTransaction(store, [&]() -> std::optional<std::string> {
        std::string name(regRootName(root));
        std::int64_t id = top;
        for (auto part : detail::splitKeyPath(path)) {
            Query q(store, "SELECT id, name FROM keys WHERE parent = ?1 AND folded = ?2");
            q.bind(1, id).bindText(2, toUpper(part));
            if (!q.step()) return std::nullopt;
            id = q.integer(0);
            name += '\\';
            name += q.text(1);
            detail::checkName(q.text(1), "registry key name");
        }

        std::string out = "REGEDIT4";
        out += kLineEnd;
        out += kLineEnd;
        // Depth first, parents before children, without recursion so that a
        // deep tree cannot exhaust the stack.
        std::vector<Node> pending{{id, std::move(name)}};
        while (!pending.empty()) {
            Node node = std::move(pending.back());
            pending.pop_back();
            out += '[';
            out += node.name;
            out += ']';
            out += kLineEnd;
            // A store written before names were checked may hold one that
            // no line of the export can carry: refuse rather than write text
            // that reads back as other keys and values.
            for (const auto& v : values(store, node.id)) {
                detail::checkName(v.name, "registry value name");
                out += formatRegedit4Value(v);
                out += kLineEnd;
            }
            out += kLineEnd;
            auto kids = children(store, node.id);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                detail::checkName(it->name, "registry key name");
                pending.push_back({it->id, node.name + '\\' + it->name});
            }
        }
        return out;
    });
}

bool exportRegedit4File(RegRoot root, std::string_view path, const std::filesystem::path& file) {
    auto text = exportRegedit4(root, path);
    if (!text) return false;
    // The export says what the store says: as private as the store. It is
    // put in place whole, so a crash or a full disk leaves the older export.
    try {
        replaceFileDurably(file.string(), *text, 0600);
    } catch (const FileException& e) {
        throw std::system_error(e.osError(), std::generic_category(), "cannot write " + file.string());
    }
    return true;
}

}  // namespace osv::win

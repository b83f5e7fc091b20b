// Initialization files (WIN.INI and the programs' own) as any editor or
// program may have left them. The reader must keep every line it does not
// understand, read its own text back the same, and a write must change the
// value it writes and no other line: not another value, not another line's
// end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/profile.h"
#include "platform/win/text.h"

using osv::win::IniFile;

namespace {

struct Line {
    std::string_view content;
    std::string_view end;  // "\n", "\r\n"; for a last line also "\r" or ""
};

// The lines of a text as a file holds them, a leading byte-order mark aside.
std::vector<Line> linesOf(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        std::string_view end = nl == std::string_view::npos ? std::string_view() : text.substr(nl, 1);
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
            end = nl == std::string_view::npos ? text.substr(raw.size(), 1) : text.substr(nl - 1, 2);
        }
        lines.push_back({raw, end});
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

// `after` is `before` with one line changed in place (added 0) or with up to
// `added` lines inserted at one place; every other line is the same byte for
// byte, its end included (a last line may gain an end).
bool onlyLocalChange(std::string_view before, std::string_view after, std::size_t added) {
    const std::vector<Line> old = linesOf(before), now = linesOf(after);
    if (now.size() < old.size() || now.size() > old.size() + added) return false;
    auto same = [&](std::size_t i, std::size_t j) {
        if (i + 1 < old.size() || old[i].end == "\n" || old[i].end == "\r\n")
            return now[j].content == old[i].content && now[j].end == old[i].end;
        // The last line, kept byte for byte and perhaps ended now.
        const std::string was = std::string(old[i].content) + std::string(old[i].end);
        const std::string is = std::string(now[j].content) + std::string(now[j].end);
        const std::string_view gained = std::string_view(is).substr(std::min(was.size(), is.size()));
        return is.compare(0, was.size(), was) == 0 && (gained.empty() || gained == "\n" || gained == "\r\n");
    };
    std::size_t first = 0;
    while (first < old.size() && same(first, first)) ++first;
    const std::size_t shift = now.size() - old.size();
    for (std::size_t i = shift == 0 ? first + 1 : first; i < old.size(); ++i)
        if (!same(i, i + shift)) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What get gives for a value that was written.
std::string readsAs(std::string_view value) {
    std::string_view v = trim(value);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

struct Entry {
    std::string section, key;
    std::optional<std::string> value;
};

std::vector<Entry> entriesOf(const IniFile& ini) {
    std::vector<Entry> out;
    for (const auto& s : ini.sectionNames())
        for (const auto& k : ini.keyNames(s)) out.push_back({s, k, ini.get(s, k)});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(24);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string value = in.ConsumeRandomLengthString(40);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const IniFile ini = IniFile::parse(text);
    const std::string written = ini.text();
    // Reading what was written gives the same text and the same values.
    const IniFile reread = IniFile::parse(written);
    const std::vector<Entry> entries = entriesOf(ini);
    for (const Entry& e : entries) {
        OSV_FUZZ_CHECK(e.value.has_value());
        osv::win::parseProfileInt(*e.value);
        OSV_FUZZ_CHECK(reread.get(e.section, e.key) == e.value);
    }
    OSV_FUZZ_CHECK(reread.text() == written);
    OSV_FUZZ_CHECK(onlyLocalChange(text, written, 0));

    // A write: the value reads back, nothing else changes.
    IniFile changed = ini;
    const bool existed = ini.get(section, key).has_value();
    if (!changed.set(section, key, value)) {
        OSV_FUZZ_CHECK(changed.text() == written);
        return 0;
    }
    const std::string after = changed.text();
    const IniFile back = IniFile::parse(after);
    OSV_FUZZ_CHECK(back.get(section, key) == readsAs(value));
    for (const Entry& e : entries) {
        const bool same = osv::win::equalsNoCase(trim(e.section), trim(section)) &&
                          osv::win::equalsNoCase(trim(e.key), trim(key));
        if (!same) OSV_FUZZ_CHECK(back.get(e.section, e.key) == e.value);
    }
    OSV_FUZZ_CHECK(onlyLocalChange(text, after, existed ? 0 : 3));
    return 0;
}

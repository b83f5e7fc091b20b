// The REGEDIT4 export of keys and values whose names and data came from
// outside (typed in the control center, sent by the enterprise console). The
// registry must refuse a name, or the export must read back as exactly the
// keys and values the registry holds: one section per key, one line per
// value. The target reads the text with a reader of its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/regedit.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::win;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The key every run creates first. The walk and the export both start from it, so they cover the
// same subtree.
constexpr std::string_view kTop = "Fuzz";

// One key by its full path, with its values in the order they were listed. Both walk and Reader
// build these, so the two sides compare directly.
struct Section {
    std::string name;
    std::vector<RegValue> values;
};

// The type counts as well as the bytes, so four bytes written as binary do not match the same four
// read back as a dword.
bool sameValue(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}
// Compares position by position: the export must list keys and values in the order the registry
// enumerates them, and an extra or missing one fails on the counts.
bool sameSections(const std::vector<Section>& a, const std::vector<Section>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].values.size() != b[i].values.size()) return false;
        for (std::size_t j = 0; j < a[i].values.size(); ++j)
            if (!sameValue(a[i].values[j], b[i].values[j])) return false;
    }
    return true;
}

// What the registry holds below the key, parents before children.
void walk(const Registry& key, const std::string& name, std::vector<Section>& out) {
    out.push_back({name, key.enumValues()});
    for (const std::string& child : key.enumSubkeys()) {
        const auto sub = key.openSubkey(child);
        OSV_FUZZ_CHECK(sub);
        walk(*sub, name + '\\' + child, out);
    }
}

// ---- reading REGEDIT4 text --------------------------------------------------

class Reader {
  public:
    // Splits at CR LF only; a lone CR or LF stays inside its line. The lines are views, so the
    // text must outlive the reader. If the text does not end in CR LF, pos stops short of its size
    // and complete_ stays false.
    explicit Reader(std::string_view text) {
        std::size_t pos = 0;
        for (std::size_t next; (next = text.find("\r\n", pos)) != std::string_view::npos; pos = next + 2)
            lines_.push_back(text.substr(pos, next - pos));
        complete_ = pos == text.size();
    }

    // Works once per reader, since at_ is left at the end. An empty line must close each section,
    // including the last, and one malformed line refuses the whole text.
    std::optional<std::vector<Section>> sections() {
        if (!complete_ || !take("REGEDIT4") || !take("")) return std::nullopt;
        std::vector<Section> out;
        while (at_ < lines_.size()) {
            const std::string_view header = lines_[at_++];
            // The size test comes first: front() needs a character, and size() - 2 below would
            // wrap around on a shorter line.
            if (header.size() < 2 || header.front() != '[' || header.back() != ']') return std::nullopt;
            Section s{std::string(header.substr(1, header.size() - 2)), {}};
            for (;;) {
                if (at_ == lines_.size()) return std::nullopt;
                std::string line(lines_[at_++]);
                if (line.empty()) break;
                // A hex list goes on after a backslash, indented by two blanks.
                while (line.back() == '\\' && line.find("=hex") != std::string::npos) {
                    // Finding the two blanks also proves the line is long enough for substr(2).
                    // For example, "hex:01,\" followed by "  02" becomes "hex:01,02".
                    if (at_ == lines_.size() || lines_[at_].substr(0, 2) != "  ") return std::nullopt;
                    line.pop_back();
                    line += lines_[at_++].substr(2);
                }
                auto value = parseValue(line);
                if (!value) return std::nullopt;
                s.values.push_back(std::move(*value));
            }
            out.push_back(std::move(s));
        }
        return out;
    }

  private:
    bool take(std::string_view expected) {
        if (at_ == lines_.size() || lines_[at_] != expected) return false;
        ++at_;
        return true;
    }

    // A quoted text with \\ and \" escapes, from p; p moves past it.
    static std::optional<std::string> quoted(std::string_view line, std::size_t& p) {
        if (p >= line.size() || line[p] != '"') return std::nullopt;
        std::string out;
        for (++p; p < line.size(); ++p) {
            if (line[p] == '"') {
                // Leaves p just after the closing quote, so the caller can check what follows.
                ++p;
                return out;
            }
            if (line[p] == '\\') {
                // Steps over the backslash so that the character after it is taken literally and
                // an escaped quote does not end the text. Any other escape, or a backslash at the
                // end, is refused.
                if (++p == line.size() || (line[p] != '\\' && line[p] != '"')) return std::nullopt;
            }
            out += line[p];
        }
        return std::nullopt;
    }

    // Takes lower-case digits only, so upper-case hex in the export counts as malformed.
    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    // Pairs of digits with single commas between them. An empty text gives an empty list, which is
    // how a value without data reads.
    static std::optional<Bytes> hexList(std::string_view s) {
        Bytes out;
        for (std::size_t p = 0; p < s.size();) {
            if (s.size() - p < 2 || hexDigit(s[p]) < 0 || hexDigit(s[p + 1]) < 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(hexDigit(s[p]) << 4 | hexDigit(s[p + 1])));
            p += 2;
            // After a pair there must be the end or a comma with something behind it: "01,02"
            // passes, "01," does not.
            if (p < s.size() && (s[p] != ',' || ++p == s.size())) return std::nullopt;
        }
        return out;
    }

    static std::optional<RegValue> parseValue(std::string_view line) {
        RegValue v;
        std::size_t p = 0;
        // The unquoted @ stands for the value with the empty name, so v.name stays empty.
        if (line.substr(0, 1) == "@") {
            p = 1;
        } else {
            auto name = quoted(line, p);
            if (!name) return std::nullopt;
            v.name = std::move(*name);
        }
        if (p >= line.size() || line[p++] != '=') return std::nullopt;
        const std::string_view rest = line.substr(p);
        if (rest.substr(0, 1) == "\"") {
            // Parses from line rather than rest because p is an index into line. It must end
            // exactly at the line's end, so nothing may trail the closing quote.
            auto text = quoted(line, p);
            if (!text || p != line.size()) return std::nullopt;
            v.type = RegType::String;
            v.data.assign(text->begin(), text->end());
            return v;
        }
        if (rest.substr(0, 6) == "dword:") {
            const auto digits = rest.substr(6);
            if (digits.size() != 8) return std::nullopt;
            // Commas are put between the digit pairs so that hexList can check them.
            const auto bytes =
                hexList(std::string(digits.substr(0, 2)) + "," + std::string(digits.substr(2, 2)) + "," +
                        std::string(digits.substr(4, 2)) + "," + std::string(digits.substr(6, 2)));
            if (!bytes) return std::nullopt;
            v.type = RegType::Dword;
            // The digits run from the highest byte to the lowest, while the data is held lowest
            // first, hence the reversal: "00000102" gives the bytes 02 01 00 00.
            v.data.assign(bytes->rbegin(), bytes->rend());
            return v;
        }
        std::size_t colon;
        if (rest.substr(0, 4) == "hex:") {
            v.type = RegType::Binary;
            colon = 3;
        } else if (rest.substr(0, 4) == "hex(") {
            const std::size_t close = rest.find("):");
            // The digits start at index 4, so close == 4 means none, and close > 12 means more
            // than eight, which would overflow the 32-bit type. In "hex(2):" close is 5, colon 6,
            // and the data starts at 7.
            if (close == std::string_view::npos || close == 4 || close > 12) return std::nullopt;
            std::uint32_t type = 0;
            for (char c : rest.substr(4, close - 4)) {
                if (hexDigit(c) < 0) return std::nullopt;
                type = type << 4 | static_cast<std::uint32_t>(hexDigit(c));
            }
            // Numbers without a named RegType are kept as they are, since the fuzzer writes values
            // with arbitrary types.
            v.type = static_cast<RegType>(type);
            colon = close + 1;
        } else {
            return std::nullopt;
        }
        auto bytes = hexList(rest.substr(colon + 1));
        if (!bytes) return std::nullopt;
        v.data = std::move(*bytes);
        // A string in hex carries its terminating zero.
        if (v.type == RegType::String) {
            // Only one zero is dropped, so zeros that belong to the data survive: 61 00 00 reads
            // as 61 00.
            if (v.data.empty() || v.data.back() != 0) return std::nullopt;
            v.data.pop_back();
        }
        return v;
    }

    std::vector<std::string_view> lines_;
    bool complete_ = false;
    // The next line to read, advanced by both take and sections.
    std::size_t at_ = 0;
};

// ---- the registry the fuzzer writes ------------------------------------------

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static osv::testing::TempRoot root;
    FuzzedDataProvider in(data, size);
    // Nothing is kept: every run starts from an empty registry.
    RegistryTransaction transaction;
    // Keys are only ever added, so the list is never empty and its front stays the top key that
    // the walk starts from.
    std::vector<Registry> keys{Registry::create(RegRoot::LocalMachine, kTop)};

    const int operations = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < operations && in.remaining_bytes() > 0; ++i) {
        const Registry& key = keys[in.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
        const bool newKey = in.ConsumeBool();
        const std::string name = in.ConsumeRandomLengthString(24);
        // Names with line breaks are taken today and break the export.
        try {
            if (newKey) {
                // key refers into this vector, which push_back may reallocate. The subkey is made
                // before that, and key is not used again in this round.
                keys.push_back(key.createSubkey(name));
                continue;
            }
            const Bytes bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
            switch (in.ConsumeIntegralInRange(0, 4)) {
                case 0:
                    key.writeString(
                        name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                    break;
                case 1:
                    // The first four bytes, lowest first; shorter input writes 0. The top byte is
                    // widened to unsigned before its shift so that it cannot run into an int's
                    // sign bit.
                    key.writeDword(name, bytes.size() >= 4 ? bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                                                 std::uint32_t{bytes[3]} << 24
                                                           : 0);
                    break;
                case 2:
                    key.writeBinary(name, bytes);
                    break;
                case 3:
                    key.writeValue(name, RegType::String, bytes);
                    break;
                default:
                    // Any 32-bit number may be the type, which exercises the reader's "hex(" form.
                    key.writeValue(name, static_cast<RegType>(in.ConsumeIntegral<std::uint32_t>()), bytes);
                    break;
            }
        } catch (const RegistryError& e) {
            // Refused: an empty component in a key path.
            OSV_FUZZ_CHECK(e.code() == RegistryError::Code::BadName);
        } catch (const std::invalid_argument&) {
            // Refused: a number that is not 4 bytes long.
        }
    }

    std::vector<Section> held;
    // The path starts with the root's name because the section headers are compared as full paths.
    walk(keys.front(), std::string(regRootName(RegRoot::LocalMachine)) + '\\' + std::string(kTop), held);
    const auto text = exportRegedit4(RegRoot::LocalMachine, kTop);
    OSV_FUZZ_CHECK(text);
    // The temporary reader is gone after this line, but the sections own copies of their names and
    // data.
    const auto read = Reader(*text).sections();
    OSV_FUZZ_CHECK(read);
    OSV_FUZZ_CHECK(sameSections(*read, held));
    return 0;
}

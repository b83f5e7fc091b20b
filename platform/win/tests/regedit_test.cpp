/*
 * Checks the REGEDIT4 text that the registry export produces, in two ways. Fixed cases compare the
 * output with literal text, while the round-trip test parses the export with a small reader and
 * compares it with a direct walk of the registry, both held as the same map from full key name to
 * values. Tests that touch the registry make a TempRoot first, so that their store lies in a
 * folder of its own. The tests of single value lines call the formatter directly and need no
 * store.
 */
#include "platform/win/regedit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using osv::win::exportRegedit4;
using osv::win::exportRegedit4File;
using osv::win::formatRegedit4Value;
using osv::win::Registry;
using osv::win::RegistryError;
using osv::win::RegRoot;
using osv::win::RegType;
using osv::win::RegValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Collects the text before each CRLF, so "a\r\n\r\n" gives "a" and "". The loop leaves pos just
// past the last CRLF; a tail without one is not returned, and pos then differs from the size,
// which records a failure.
std::vector<std::string> splitCrlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t next; (next = text.find("\r\n", pos)) != std::string::npos; pos = next + 2)
        lines.push_back(text.substr(pos, next - pos));
    EXPECT_EQ(pos, text.size()) << "text does not end with CRLF";
    return lines;
}

// Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, no byte repeats within 256, so a lost,
// doubled or swapped byte changes the result of a comparison.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// What an export or a walk of the registry holds: each key's full name with
// its values in order.
using Tree = std::map<std::string, std::vector<RegValue>>;

// Enters a key before its subkeys, also when it has no values, so empty keys take part in the
// comparison. The result of openSubkey is used unchecked: the name was just listed, and nothing
// may delete keys during the walk.
void walkRegistry(const Registry& key, Tree& out) {
    out[key.fullName()] = key.enumValues();
    for (const auto& name : key.enumSubkeys()) walkRegistry(*key.openSubkey(name), out);
}

// A reader of the export as an importer reads it: one line per entry, a hex
// value continued by a trailing backslash, the section name up to its last
// ']', names and strings in quotes with \\ and \" escaped.
std::string unquote(std::string_view& rest) {
    // Takes one quoted text off the front of rest and leaves rest after the closing quote: from
    // "a\"b"=1 it returns a"b and leaves =1.
    std::string out;
    EXPECT_EQ(rest.substr(0, 1), "\"");
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        out += rest[i];
    }
    // Without a closing quote i equals the size, and removing i + 1 characters would be undefined;
    // the minimum then just empties rest.
    rest.remove_prefix(std::min(i + 1, rest.size()));
    return out;
}

Bytes hexBytes(std::string_view text) {
    Bytes out;
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\\') clean += c;
    std::istringstream in(clean);
    for (std::string hex; std::getline(in, hex, ',');)
        if (!hex.empty()) out.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

// Builds the same shape as walkRegistry, with values in the order of their lines, so that the two
// trees can be compared with ==.
Tree readExport(const std::string& text) {
    Tree out;
    auto lines = splitCrlf(text);
    EXPECT_EQ(lines.at(0), "REGEDIT4");
    std::string section;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Continuations are joined before anything is parsed. A string ending in a backslash is
        // not taken for one, because its line ends in the closing quote.
        std::string line = lines[i];
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) line += lines[++i];
        if (line.empty()) continue;
        // The last ']' closes the section, since a key name may contain brackets itself. A value
        // line cannot pass this test, as it starts with a quote or '@'.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.rfind(']') - 1);
            // Makes the entry even if no value follows, to match what walkRegistry stores for an
            // empty key.
            out[section];
            continue;
        }
        std::string_view rest = line;
        // A bare @ is the default value and leaves the name empty. A value really named @ is
        // written in quotes and takes the other branch.
        RegValue v;
        if (rest.front() == '@')
            rest.remove_prefix(1);
        else
            v.name = unquote(rest);
        // The size is tested first so that front() is never called on an empty view, here or after
        // the '=' is removed.
        if (rest.size() < 2 || rest.front() != '=') {
            ADD_FAILURE() << "not a value line: " << line;
            continue;
        }
        rest.remove_prefix(1);
        if (rest.front() == '"') {
            v.type = RegType::String;
            std::string s = unquote(rest);
            v.data.assign(s.begin(), s.end());
        } else if (rest.substr(0, 6) == "dword:") {
            v.type = RegType::Dword;
            std::uint32_t n =
                static_cast<std::uint32_t>(std::stoul(std::string(rest.substr(6)), nullptr, 16));
            // The text shows the number, the registry holds its bytes lowest first: 80000001
            // becomes 01 00 00 80.
            v.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                      static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        } else if (rest.substr(0, 4) == "hex:") {
            v.type = RegType::Binary;
            v.data = hexBytes(rest.substr(4));
        } else {
            // The type number stands in hex between the brackets. In "hex(4):01,02" close is 5, so
            // one character from position 4 is the type and the bytes begin at position 7.
            EXPECT_EQ(rest.substr(0, 4), "hex(") << line;
            std::size_t close = rest.find("):");
            v.type = static_cast<RegType>(std::stoul(std::string(rest.substr(4, close - 4)), nullptr, 16));
            v.data = hexBytes(rest.substr(close + 2));
            // A string sent out in hex carries a closing zero that the stored data does not have;
            // one is dropped so that both sides compare equal.
            if (v.type == RegType::String && !v.data.empty() && v.data.back() == 0) v.data.pop_back();
        }
        // A value line before the first section would land under an empty key name and make the
        // comparison fail.
        out[section].push_back(std::move(v));
    }
    return out;
}

}  // namespace

namespace osv::win {
// Stands in the namespace of RegValue so that argument-dependent lookup finds it from the
// comparison of vectors and maps. Names must match in their exact spelling here, although the
// registry finds them ignoring case.
bool operator==(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}
// GoogleTest finds this by the same lookup. It prints the number of bytes rather than the data,
// which keeps failure messages short.
void PrintTo(const RegValue& v, std::ostream* os) {
    *os << "{\"" << v.name << "\", " << static_cast<int>(v.type) << ", " << v.data.size() << " bytes}";
}
}  // namespace osv::win

TEST(Regedit, ExportsAKeyTreeInRegedit4Text) {
    osv::testing::TempRoot root;
    Registry kvx = Registry::create(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\KVX");
    kvx.writeString("Product", "C:\\OSV\\");
    kvx.writeString("LabelInfo", "Say \"hi\"");
    kvx.writeDword("Delay", 20);
    kvx.writeBinary("Formatting", Bytes{0x01, 0xab});
    kvx.writeString("", "default");
    kvx.writeString("Empty", "");
    kvx.writeBinary("NoBytes", Bytes{});
    kvx.writeDword("Quote\"d\\Name", 0xdeadbeef);
    Registry::create(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\AUTOCRYPT");
    // Lies beside the exported key, so it must not show up in the text.
    Registry::create(RegRoot::LocalMachine, "Software\\Other").writeDword("N", 1);

    // Asked in another spelling; sections carry the stored names.
    auto text = exportRegedit4(RegRoot::LocalMachine, "SOFTWARE\\QUENLARK\\");
    ASSERT_TRUE(text);
    // Values come in the order they were written, with the default value among them, but subkeys
    // come sorted: AUTOCRYPT stands before KVX though it was made later. Keys without values still
    // get a section.
    EXPECT_EQ(*text,
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quenlark]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quenlark\\Ostrival]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quenlark\\Ostrival\\AUTOCRYPT]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quenlark\\Ostrival\\KVX]\r\n"
              "\"Product\"=\"C:\\\\OSV\\\\\"\r\n"
              "\"LabelInfo\"=\"Say \\\"hi\\\"\"\r\n"
              "\"Delay\"=dword:00000014\r\n"
              "\"Formatting\"=hex:01,ab\r\n"
              "@=\"default\"\r\n"
              "\"Empty\"=\"\"\r\n"
              "\"NoBytes\"=hex:\r\n"
              "\"Quote\\\"d\\\\Name\"=dword:deadbeef\r\n"
              "\r\n");
}

TEST(Regedit, WholeRootsAndTheCurrentUserKeepTheirRootNames) {
    osv::testing::TempRoot root;
    Registry::create(RegRoot::CurrentUser, "Software\\Quenlark").writeString("SAVER", "");
    auto cu = exportRegedit4(RegRoot::CurrentUser, "Software");
    ASSERT_TRUE(cu);
    EXPECT_EQ(*cu,
              "REGEDIT4\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quenlark]\r\n\"SAVER\"=\"\"\r\n\r\n");

    // The key written through the current user must appear here under the user's own name.
    auto users = exportRegedit4(RegRoot::Users);
    ASSERT_TRUE(users);
    std::string user = osv::win::currentUserName();
    EXPECT_EQ(splitCrlf(*users)[2], "[HKEY_USERS]");
    EXPECT_NE(users->find("[HKEY_USERS\\" + user + "\\Software\\Quenlark]\r\n\"SAVER\"=\"\"\r\n"),
              std::string::npos);

    auto lm = exportRegedit4(RegRoot::LocalMachine);
    ASSERT_TRUE(lm);
    // Nothing was written under this root, yet its own section is still there.
    EXPECT_EQ(*lm, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n\r\n");
}

TEST(Regedit, MissingKeyExportsNothing) {
    osv::testing::TempRoot root;
    EXPECT_EQ(exportRegedit4(RegRoot::LocalMachine, "Software\\Nowhere"), std::nullopt);
    auto file = root.dir() / "SYSTEM.REG";
    // A missing key is reported by the return value, and no empty file may be left behind.
    EXPECT_FALSE(exportRegedit4File(RegRoot::LocalMachine, "Software\\Nowhere", file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Regedit, ExportFileHoldsExactlyTheText) {
    osv::testing::TempRoot root;
    Registry::create(RegRoot::LocalMachine, "Software\\X").writeBinary("B", counting(40));
    auto file = root.dir() / "SYSTEM.REG";
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the export replaces it.
    std::ofstream(file) << "an older, longer export that must disappear entirely............";
    ASSERT_TRUE(exportRegedit4File(RegRoot::LocalMachine, "", file));
    std::ifstream in(file, std::ios::binary);
    std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, *exportRegedit4(RegRoot::LocalMachine));
    auto fresh = root.dir() / "NEW.REG";
    ASSERT_TRUE(exportRegedit4File(RegRoot::LocalMachine, "", fresh));
    // Checked on a file the export itself created; the one above got its permissions from the
    // stream that made it.
    EXPECT_EQ(std::filesystem::status(fresh).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A file that cannot be made throws, unlike a missing key, which returns false.
    EXPECT_THROW(exportRegedit4File(RegRoot::LocalMachine, "", root.dir() / "no" / "such" / "dir.reg"),
                 std::system_error);
}

TEST(Regedit, LongHexValuesWrapBeforeColumnEighty) {
    // The first line holds the name and as many bytes as fit; each further
    // line starts with two blanks and holds 25 bytes; every line but the last
    // ends in ",\".
    EXPECT_EQ(formatRegedit4Value({"Bin", RegType::Binary, counting(24)}),
              "\"Bin\"=hex:01,08,0f,16,1d,24,2b,32,39,40,47,4e,55,5c,63,6a,71,78,7f,86,8d,94,9b,\\\r\n"
              "  a2");

    struct Case {
        std::string name;
        std::size_t bytes;
        std::vector<std::size_t> perLine;
    };
    // A further line takes 2 + 25 * 3 + 1 = 78 columns, and a 26th byte would make 81. With a name
    // of 70 the prefix is already 77 columns, so even one byte with comma and backslash makes 81;
    // the first line still takes one.
    const Case cases[] = {
        {"Bin", 23, {23}},
        {"Bin", 100, {23, 25, 25, 25, 2}},
        {"", 30, {24, 6}},  // "@=hex:" is 6 columns
        {std::string(70, 'n'), 3, {1, 2}},
        {std::string(90, 'n'), 2, {1, 1}},
    };
    for (const auto& c : cases) {
        Bytes data = counting(c.bytes);
        std::string text = formatRegedit4Value({c.name, RegType::Binary, data});
        // The formatter returns the value without a final line end, which splitCrlf insists on.
        auto lines = splitCrlf(text + "\r\n");
        // Must stop the test on a mismatch, because perLine is indexed by line below.
        ASSERT_EQ(lines.size(), c.perLine.size()) << text;
        Bytes back;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            bool last = i + 1 == lines.size();
            // Longer names pass column 80 on the first line whatever the wrapping does.
            if (c.name.size() < 70) {
                EXPECT_LE(line.size(), 80u) << line;
            }
            if (i > 0) {
                ASSERT_EQ(line.substr(0, 2), "  ");
                line = line.substr(2);
            } else {
                line = line.substr(line.find("hex:") + 4);
            }
            if (!last) {
                ASSERT_EQ(line.substr(line.size() - 2), ",\\") << line;
                // Only the backslash goes. The comma left at the end yields no empty piece from
                // getline, so stoul gets digits each time.
                line.resize(line.size() - 1);
            }
            std::size_t count = 0;
            std::istringstream in(line);
            for (std::string hex; std::getline(in, hex, ',');) {
                back.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
                ++count;
            }
            EXPECT_EQ(count, c.perLine[i]) << "line " << i << " of " << text;
        }
        EXPECT_EQ(back, data);
    }
}

TEST(Regedit, StringsThatWouldBreakTheLineGoOutInHex) {
    // A raw line break would split the value line, so the string goes out as type 1 in hex, with a
    // closing zero added.
    EXPECT_EQ(formatRegedit4Value({"Msg", RegType::String, Bytes{'a', '\r', '\n', 'b'}}),
              "\"Msg\"=hex(1):61,0d,0a,62,00");
    // The dword: form needs four bytes; with two, the raw bytes go out under type number 4.
    EXPECT_EQ(formatRegedit4Value({"Odd", RegType::Dword, Bytes{1, 2}}), "\"Odd\"=hex(4):01,02");
    // Bytes beyond ASCII break no line and stay as they are inside the quotes.
    EXPECT_EQ(formatRegedit4Value({"Utf", RegType::String, Bytes{0xc3, 0x84}}), "\"Utf\"=\"\xc3\x84\"");
}

// Whatever names and data the registry takes, its export reads back as the
// same keys and values; names that no export line could carry are refused
// when they are written, so nothing in the store can smuggle in a section or
// a value of its own.
TEST(Regedit, ExportReadsBackAsTheSameKeysAndValues) {
    osv::testing::TempRoot root;
    Registry top = Registry::create(RegRoot::LocalMachine, "Software\\Round");
    top.writeString("", "default");
    // Must stay apart from the default value written above: one exports as "@"=, the other as @=.
    top.writeString("@", "a value named @");
    top.writeString("Quote\"d\\Name", "C:\\OSV\\ \"x\"");
    top.writeString("eq=uals", "a=b");
    top.writeString(" padded\t", "  blanks\tand tabs  ");
    top.writeString("Ünïcode", "wert ✓");
    // Line breaks are allowed in data, only names refuse them. The hex form keeps the bracketed
    // text from being read as a section.
    top.writeString("Lines", "first\r\n[HKEY_LOCAL_MACHINE\\Injected]\r\n\"Evil\"=\"1\"");
    top.writeString("hex:01", "not hex");
    top.writeDword("Number", 0x80000001);
    top.writeBinary("Long", counting(200));
    top.writeBinary("None", Bytes{});
    // These bytes read as the number 04030201 in the text and must come back in this order.
    top.writeValue("Odd", RegType::Dword, Bytes{1, 2, 3, 4});
    Registry odd = top.createSubkey("Brack]et[s] and = signs");
    odd.writeDword("x", 1);
    top.createSubkey("Ärger\\Σigma").writeString("n", "v");

    // The name with a zero byte is given a length, since a string built from the bare literal
    // would end at that zero.
    const std::string badNames[] = {
        "Evil\r\n[HKEY_LOCAL_MACHINE\\Injected]",
        "x\"=\"y\r\n\"Injected\"=\"z",
        "Lone\rReturn",
        "Lone\nFeed",
        std::string("Zero\0Byte", 10),
    };
    for (const auto& bad : badNames) {
        EXPECT_THROW(top.createSubkey(bad), RegistryError) << bad;
        // The bad name sits in the middle of a path here, so parents made on the way are checked
        // too.
        EXPECT_THROW(Registry::create(RegRoot::LocalMachine, "Software\\" + bad + "\\Below"), RegistryError);
        EXPECT_THROW(top.writeString(bad, "v"), RegistryError) << bad;
        EXPECT_THROW(top.writeDword(bad, 1), RegistryError) << bad;
        // EXPECT_THROW sees only the type of the exception; catching it by hand also checks the
        // code.
        try {
            top.writeBinary(bad, Bytes{1});
            ADD_FAILURE() << "accepted " << bad;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.code(), RegistryError::Code::BadName);
        }
    }

    Tree stored;
    walkRegistry(*Registry::open(RegRoot::LocalMachine, "Software"), stored);
    auto text = exportRegedit4(RegRoot::LocalMachine, "Software");
    ASSERT_TRUE(text);
    Tree back = readExport(*text);
    EXPECT_EQ(back, stored);
    EXPECT_EQ(back.count("HKEY_LOCAL_MACHINE\\Injected"), 0u);
    // Software, Round, the key with brackets, and the two made by the one path Ärger\Σigma. A key
    // left over from a refused name would raise the count.
    EXPECT_EQ(stored.size(), 5u);
}

// A store written before names were checked (or by another tool) may hold a
// name with a line break: the export refuses it instead of writing text that
// reads back as other keys.
TEST(Regedit, ExportRefusesANameNoLineCanCarry) {
    osv::testing::TempRoot root;
    Registry top = Registry::create(RegRoot::LocalMachine, "Software\\Old");
    top.writeDword("Fine", 1);
    Registry sub = top.createSubkey("Sub");
    const std::string file = root.root().registryFile().string();
    // Writes to the SQLite store directly, because the registry's own calls refuse such a name. An
    // ASSERT that fails in here leaves only the lambda, not the test.
    auto rename = [&](const char* sql, std::int64_t id) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // Waits up to ten seconds if another connection holds a lock, instead of failing at once.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, "Evil\r\n[HKEY_LOCAL_MACHINE\\Injected]", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, id);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    };
    rename("UPDATE vals SET name = ?1 WHERE key = ?2", top.id());
    // The broken value must stop the export of its own key and of every key above it, up to the
    // root.
    for (const char* path : {"Software\\Old", "Software", ""}) {
        try {
            exportRegedit4(RegRoot::LocalMachine, path);
            ADD_FAILURE() << "exported " << path;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.code(), RegistryError::Code::BadName);
        }
    }
    // Puts the good name back. The lambda binds text to ?1 on each call, so the condition on it is
    // true and only the key id selects.
    rename("UPDATE vals SET name = 'Fine' WHERE key = ?2 AND ?1 IS NOT NULL", top.id());
    // Shows that the store exports again, so the failures below come from the renamed subkey
    // alone.
    ASSERT_TRUE(exportRegedit4(RegRoot::LocalMachine, "Software\\Old"));
    rename("UPDATE keys SET name = ?1 WHERE id = ?2", sub.id());
    EXPECT_THROW(exportRegedit4(RegRoot::LocalMachine, "Software"), RegistryError);
    auto file2 = root.dir() / "OUT.REG";
    EXPECT_THROW(exportRegedit4File(RegRoot::LocalMachine, "Software", file2), RegistryError);
    // The refusal must come without leaving a partly written file.
    EXPECT_FALSE(std::filesystem::exists(file2));
}

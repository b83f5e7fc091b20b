#include "platform/win/regedit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using osv::win::exportRegedit4;
using osv::win::exportRegedit4File;
using osv::win::formatRegedit4Value;
using osv::win::Registry;
using osv::win::RegRoot;
using osv::win::RegType;
using osv::win::RegValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::vector<std::string> splitCrlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t next; (next = text.find("\r\n", pos)) != std::string::npos; pos = next + 2)
        lines.push_back(text.substr(pos, next - pos));
    EXPECT_EQ(pos, text.size()) << "text does not end with CRLF";
    return lines;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

}  // namespace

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
    Registry::create(RegRoot::LocalMachine, "Software\\Other").writeDword("N", 1);

    // Asked in another spelling; sections carry the stored names.
    auto text = exportRegedit4(RegRoot::LocalMachine, "SOFTWARE\\QUENLARK\\");
    ASSERT_TRUE(text);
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

    auto users = exportRegedit4(RegRoot::Users);
    ASSERT_TRUE(users);
    std::string user = osv::win::currentUserName();
    EXPECT_EQ(splitCrlf(*users)[2], "[HKEY_USERS]");
    EXPECT_NE(users->find("[HKEY_USERS\\" + user + "\\Software\\Quenlark]\r\n\"SAVER\"=\"\"\r\n"),
              std::string::npos);

    auto lm = exportRegedit4(RegRoot::LocalMachine);
    ASSERT_TRUE(lm);
    EXPECT_EQ(*lm, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n\r\n");
}

TEST(Regedit, MissingKeyExportsNothing) {
    osv::testing::TempRoot root;
    EXPECT_EQ(exportRegedit4(RegRoot::LocalMachine, "Software\\Nowhere"), std::nullopt);
    auto file = root.dir() / "SYSTEM.REG";
    EXPECT_FALSE(exportRegedit4File(RegRoot::LocalMachine, "Software\\Nowhere", file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Regedit, ExportFileHoldsExactlyTheText) {
    osv::testing::TempRoot root;
    Registry::create(RegRoot::LocalMachine, "Software\\X").writeBinary("B", counting(40));
    auto file = root.dir() / "SYSTEM.REG";
    std::ofstream(file) << "an older, longer export that must disappear entirely............";
    ASSERT_TRUE(exportRegedit4File(RegRoot::LocalMachine, "", file));
    std::ifstream in(file, std::ios::binary);
    std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, *exportRegedit4(RegRoot::LocalMachine));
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
        auto lines = splitCrlf(text + "\r\n");
        ASSERT_EQ(lines.size(), c.perLine.size()) << text;
        Bytes back;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            bool last = i + 1 == lines.size();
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
    EXPECT_EQ(formatRegedit4Value({"Msg", RegType::String, Bytes{'a', '\r', '\n', 'b'}}),
              "\"Msg\"=hex(1):61,0d,0a,62,00");
    EXPECT_EQ(formatRegedit4Value({"Odd", RegType::Dword, Bytes{1, 2}}), "\"Odd\"=hex(4):01,02");
    EXPECT_EQ(formatRegedit4Value({"Utf", RegType::String, Bytes{0xc3, 0x84}}), "\"Utf\"=\"\xc3\x84\"");
}

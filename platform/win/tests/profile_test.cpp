#include "platform/win/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/win/machine_root.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
namespace win = osv::win;

namespace {

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kScript =
    "; unlock disk script\n"
    "stray=before any section\n"
    "[Settings]\n"
    "Name=\"  quoted  \"\n"
    "  Single = 'x'  \n"
    "Mismatch=\"abc'\n"
    "Empty=\n"
    "NoEquals\n"
    "Dup=first\n"
    "Dup=second\n"
    "Number = 12abc\n"
    "[ settings ]\n"
    "Late=in a second section of the same name\n"
    "[Ünïcode]\n"
    "Schlüssel=wert\n";

}  // namespace

TEST(Profile, ReadsValuesAsWindowsDoes) {
    osv::testing::TempRoot root;
    fs::path file = root.dir() / "script.ini";
    writeText(file, kScript);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Settings", "Name", "  quoted  "},  // one pair of quotes goes, blanks inside stay
        {"SETTINGS", "single", "x"},         // names ignore case; blanks around go
        {"settings", "Mismatch", "\"abc'"},  // quotes that do not match stay
        {"Settings", "Empty", ""},           // present but empty: not the default
        {"Settings", "NoEquals", ""},        // a bare name is a key without a value
        {"Settings", "Dup", "first"},        // the first of two keys counts
        {"Settings", "Late", "default"},     // so does the first of two sections
        {"ÜNÏCODE", "SCHLÜSSEL", "wert"},    // folding beyond ASCII
        {"Settings", "Missing", "default"},  //
        {"Nowhere", "Name", "default"},      //
        {"", "stray", "default"},            // lines before the first section belong to none
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::getPrivateProfileString(c.section, c.key, "default  ", file.string()), c.expected)
            << c.section << "/" << c.key;
    EXPECT_EQ(win::getPrivateProfileString("Settings", "Name", "d", (root.dir() / "none.ini").string()), "d");

    EXPECT_EQ(win::getPrivateProfileSectionNames(file.string()),
              (std::vector<std::string>{"Settings", "Ünïcode"}));
    EXPECT_EQ(win::getPrivateProfileKeyNames("settings", file.string()),
              (std::vector<std::string>{"Name", "Single", "Mismatch", "Empty", "NoEquals", "Dup", "Number"}));
}

TEST(Profile, NumbersReadAsWindowsReadsThem) {
    osv::testing::TempRoot root;
    fs::path file = root.dir() / "n.ini";
    writeText(file,
              "[N]\nplain=12\nneg=  -5\nplus=+7\ntail=12abc\nword=abc\nempty=\nhex=0x10\nbig=4294967297\n"
              "spaced=- 3\n");
    struct Case {
        const char* key;
        std::int32_t expected;
    };
    const Case cases[] = {{"plain", 12}, {"neg", -5}, {"plus", 7}, {"tail", 12},  {"word", 0},
                          {"empty", 99}, {"hex", 0},  {"big", 1},  {"spaced", 0}, {"missing", 99}};
    for (const auto& c : cases)
        EXPECT_EQ(win::getPrivateProfileInt("n", c.key, 99, file.string()), c.expected) << c.key;
}

TEST(Profile, AMissingIntlKeyReadsAsTheCallersDefault) {
    osv::testing::TempRoot root;
    // As on Windows: the profile has no values of its own for [Intl]; each
    // caller's default stands.
    const char* keys[] = {"iTime", "iTLZero", "iDate", "sTime", "s1159", "s2359", "sDate", "sShortDate"};
    for (const char* key : keys) EXPECT_EQ(win::getProfileString("Intl", key, "caller"), "caller") << key;
    EXPECT_EQ(win::getProfileString("Intl", "s1159", "am"), "am");
    EXPECT_EQ(win::getProfileInt("intl", "ITIME", 7), 7);
    EXPECT_EQ(win::getProfileInt("Intl", "iMeasure", 7), 7);
    EXPECT_EQ(win::getProfileString("Windows", "sDate", "caller"), "caller");

    ASSERT_TRUE(win::writeProfileString("intl", "iDate", "1"));
    ASSERT_TRUE(win::writeProfileString("Intl", "sDate", "."));
    EXPECT_EQ(win::getProfileInt("Intl", "iDate", 0), 1);
    EXPECT_EQ(win::getProfileString("Intl", "sDate", "/"), ".");
    EXPECT_EQ(win::getProfileString("Intl", "sTime", "x"), "x");  // still missing
    EXPECT_EQ(readText(root.root().windowsDir() / "WIN.INI"), "[intl]\niDate=1\nsDate=.\n");
}

TEST(Profile, WritesChangeOnlyTheirOwnLines) {
    osv::testing::TempRoot root;
    fs::path file = root.dir() / "w.ini";
    writeText(
        file,
        "; kept\r\n[Windows]\r\nLoad=\r\nRun = old\r\n\r\n; about fonts\r\n[Fonts]\r\nArial=arial.ttf\r\n");
    ::chmod(file.c_str(), 0600);
    std::string f = file.string();
    ASSERT_TRUE(win::writePrivateProfileString("WINDOWS", "RUN", "new", f));   // keeps "Run"
    ASSERT_TRUE(win::writePrivateProfileString("windows", "Beep", "yes", f));  // after the last key
    ASSERT_TRUE(win::writePrivateProfileString("Intl", "sDate", "-", f));      // new section at the end
    ASSERT_TRUE(win::writePrivateProfileString("Fonts", "Arial", std::nullopt, f));
    EXPECT_EQ(readText(file),
              "; kept\r\n[Windows]\r\nLoad=\r\nRun=new\r\nBeep=yes\r\n\r\n; about fonts\r\n[Fonts]\r\n\r\n"
              "[Intl]\r\nsDate=-\r\n");
    ASSERT_TRUE(win::writePrivateProfileString("fonts", std::nullopt, std::nullopt, f));
    // The comment before [Fonts] is part of [Windows] and stays.
    EXPECT_EQ(
        readText(file),
        "; kept\r\n[Windows]\r\nLoad=\r\nRun=new\r\nBeep=yes\r\n\r\n; about fonts\r\n[Intl]\r\nsDate=-\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Removing from a file that does not exist succeeds and creates nothing.
    fs::path none = root.dir() / "none.ini";
    EXPECT_TRUE(win::writePrivateProfileString("A", "b", std::nullopt, none.string()));
    EXPECT_TRUE(win::writePrivateProfileString("A", std::nullopt, std::nullopt, none.string()));
    EXPECT_FALSE(fs::exists(none));
    // A byte-order mark stays.
    writeText(none, "\xEF\xBB\xBF[A]\nb=1\n");
    ASSERT_TRUE(win::writePrivateProfileString("a", "B", "2", none.string()));
    EXPECT_EQ(readText(none), "\xEF\xBB\xBF[A]\nb=2\n");
}

TEST(Profile, TextThatWouldNotReadBackIsRefused) {
    osv::testing::TempRoot root;
    fs::path file = root.dir() / "r.ini";
    writeText(file, "[A]\nk=v\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case bad[] = {{"A", "k", "two\nlines"}, {"A", "k", "cr\r"}, {"A", "k=x", "v"},  {"A", "[k", "v"},
                        {"A", ";k", "v"},         {"A]", "k", "v"},   {"A\nB", "k", "v"}, {"A", "k\n", "v"}};
    for (const auto& c : bad)
        EXPECT_FALSE(win::writePrivateProfileString(c.section, c.key, c.value, file.string())) << c.key;
    EXPECT_EQ(readText(file), "[A]\nk=v\n");
    EXPECT_FALSE(win::writePrivateProfileString("A", "k", "v", (root.dir() / "no" / "dir.ini").string()));
}

TEST(Profile, BareNamesLieInTheWindowsFolderFoundIgnoringCase) {
    osv::testing::TempRoot root;
    fs::path script = root.root().windowsDir() / "tobrinel.ini";
    writeText(script, "[VERSION]\nVER=1\n");
    EXPECT_EQ(win::profilePath("TOBRINEL.INI"), script);
    EXPECT_EQ(win::getPrivateProfileInt("version", "ver", 0, "TOBRINEL.INI"), 1);
    ASSERT_TRUE(win::writePrivateProfileString("VERSION", "VER", "2", "Tobrinel.Ini"));
    EXPECT_EQ(readText(script), "[VERSION]\nVER=2\n");
    // A new file gets the name as written.
    ASSERT_TRUE(win::writePrivateProfileString("S", "k", "v", "NEW.INI"));
    EXPECT_TRUE(fs::exists(root.root().windowsDir() / "NEW.INI"));
}

TEST(Profile, ProcessesWritingAtOnceLoseNoKey) {
    osv::testing::TempRoot root;
    constexpr int kProcs = 6, kKeys = 20;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < kKeys; ++k)
                ok &= win::writeProfileString("P" + std::to_string(p), "K" + std::to_string(k),
                                              std::to_string(k));
            ::_exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcs; ++p)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(win::getProfileInt("P" + std::to_string(p), "K" + std::to_string(k), -1), k);
    // No temporary copies are left behind.
    for (const auto& e : fs::directory_iterator(root.root().windowsDir()))
        EXPECT_EQ(e.path().filename(), "WIN.INI");
}

// A file whose lines end in different ways (edited by hand on two systems)
// keeps every line it had byte for byte; only the written line changes, and
// new lines take the file's usual ending.
TEST(Profile, WritesIntoMixedLineEndsChangeOnlyTheirOwnLine) {
    osv::testing::TempRoot root;
    fs::path file = root.dir() / "mixed.ini";
    const std::string before = "; hand made\n[A]\r\nk=1\nj=2\r\n\r\n[B]\nx=y";
    struct Case {
        const char* section;
        const char* key;
        std::optional<const char*> value;
        std::string expected;
    };
    const Case cases[] = {
        {"A", "k", "5", "; hand made\n[A]\r\nk=5\nj=2\r\n\r\n[B]\nx=y"},
        {"A", "j", "6", "; hand made\n[A]\r\nk=1\nj=6\r\n\r\n[B]\nx=y"},
        {"B", "x", "z", "; hand made\n[A]\r\nk=1\nj=2\r\n\r\n[B]\nx=z"},
        {"A", "new", "1", "; hand made\n[A]\r\nk=1\nj=2\r\nnew=1\r\n\r\n[B]\nx=y"},
        {"B", "new", "1", "; hand made\n[A]\r\nk=1\nj=2\r\n\r\n[B]\nx=y\r\nnew=1\r\n"},
        {"A", "k", std::nullopt, "; hand made\n[A]\r\nj=2\r\n\r\n[B]\nx=y"},
        {"C", "c", "3", "; hand made\n[A]\r\nk=1\nj=2\r\n\r\n[B]\nx=y\r\n\r\n[C]\r\nc=3\r\n"},
    };
    for (const auto& c : cases) {
        writeText(file, before);
        auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        ASSERT_TRUE(win::writePrivateProfileString(c.section, c.key, value, file.string()));
        EXPECT_EQ(readText(file), c.expected) << c.section << "/" << c.key;
    }
    // A file written on one system only keeps its own ending everywhere.
    writeText(file, "[A]\nk=1\n");
    ASSERT_TRUE(win::writePrivateProfileString("B", "n", "2", file.string()));
    EXPECT_EQ(readText(file), "[A]\nk=1\n\n[B]\nn=2\n");
    // A last line ended by a lone CR is completed, not run into the new line.
    writeText(file, "[A]\r");
    ASSERT_TRUE(win::writePrivateProfileString("A", "k", "v", file.string()));
    EXPECT_EQ(readText(file), "[A]\r\nk=v\n");
    EXPECT_EQ(win::IniFile::parse(readText(file)).get("A", "k"), "v");
}

// A writer killed at any moment leaves at most its own temporary copy, which
// the next write removes; the file itself is whole every time.
TEST(Profile, KilledWritesLeaveNoTemporaryCopiesBehind) {
    osv::testing::TempRoot root;
    // Tens of runs here; a long run sets OSV_KILL_RUNS to hundreds.
    const char* runs = std::getenv("OSV_KILL_RUNS");
    const int kRuns = runs && std::atoi(runs) > 0 ? std::atoi(runs) : 30;
    // Large enough that most of a write is spent on its copy.
    std::string filler;
    for (int i = 0; i < 4000; ++i) filler += "Line" + std::to_string(i) + "=" + std::string(40, 'x') + "\n";
    writeText(win::winIniPath(), "[Filler]\n" + filler);
    auto copies = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(root.root().windowsDir()))
            n += e.path().filename() != "WIN.INI";
        return n;
    };
    std::mt19937 random(20240611);
    int killedMidWrite = 0;
    for (int run = 0; run < kRuns; ++run) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i)
                win::writeProfileString("Kill", "K" + std::to_string(i % 7), std::to_string(run));
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(2000, 20000)(random));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        int left = copies();
        killedMidWrite += left > 0;
        EXPECT_LE(left, 1) << "run " << run;
        EXPECT_EQ(win::getProfileString("Filler", "Line3999", ""), std::string(40, 'x')) << "run " << run;
    }
    ASSERT_TRUE(win::writeProfileString("Kill", "Last", "1"));
    EXPECT_EQ(copies(), 0);
    EXPECT_EQ(win::getProfileString("Kill", "Last", ""), "1");
    // Not a condition of the test, but it tells whether the loop hit writes.
    std::printf("%d of %d kills left a copy\n", killedMidWrite, kRuns);
}

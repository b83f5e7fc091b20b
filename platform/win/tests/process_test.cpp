/*
 * Checks how programs are found and started under their Windows names, and which error numbers
 * come back when that fails. Small shell scripts stand in for the product's programs: they hand
 * over to the helper, which writes its working folder, show mode and arguments into a report file.
 * A test starts a program through one of the entry points and compares that report with what it
 * asked for. Some starts give no process to wait for, so the tests wait for the report to appear.
 */
#include "platform/win/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win/machine_root.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"

using namespace std::chrono_literals;
using namespace osv::win;
using osv::testing::ipcHelper;
using osv::testing::TempRoot;
namespace fs = std::filesystem;

namespace {

// Writes an executable shell script. The stream is closed at the end of the statement, before the
// mode is set, because a file still open for writing cannot be executed.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// Installs a program that writes how it was started into `report`.
void installReporter(const fs::path& program, const fs::path& report) {
    // exec puts the helper in the place of the shell, so the exit status is the helper's own. The
    // quoted "$@" passes the arguments on unsplit, which keeps those with blanks whole.
    writeScript(program, "exec '" + ipcHelper() + "' report '" + report.string() + "' \"$@\"");
}

// Polls until the file exists, for at most 20 s, and returns its content. If it never appears the
// result is an empty string, so the caller's comparison fails instead of hanging.
std::string waitForFile(const fs::path& p) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(p) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Process, StartsAProductProgramByItsWindowsName) {
    TempRoot root;
    const fs::path product = MachineRoot::current().productDir();
    const fs::path report = root.dir() / "report";
    // The installed file is plain "mirka"; "MIRKA.EXE" has to lose its extension and its upper
    // case to find it.
    installReporter(product / "mirka", report);
    fs::path work = root.dir() / "work";
    fs::create_directories(work);

    // Starts at -1 so that the 0 expected below proves that success sets the value too.
    int error = -1;
    // The second argument holds a blank and must arrive as one argument.
    auto p = startProgram("MIRKA.EXE", {"/k", "C:\\users\\one user.deu"}, work, ShowMode::Hide, &error);
    ASSERT_TRUE(p.has_value()) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(p->wait(20s), 0);
    EXPECT_EQ(waitForFile(report),
              "cwd " + fs::canonical(work).string() + "\nshow 0\narg /k\narg C:\\users\\one user.deu\n");
}

TEST(Process, ResolvesFoldersWrittenWithBackslashesAndIgnoresCase) {
    TempRoot root;
    const fs::path product = MachineRoot::current().productDir();
    installReporter(product / "korvid", root.dir() / "r");
    struct Case {
        std::string name;
        bool found;
    } cases[] = {
        {product.string() + "\\Korvid.exe", true},
        {product.string() + "/KORVID.EXE", true},
        {"korvid", true},
        {"Korvid.Exe", true},
        {product.string() + "\\Mirka.exe", false},
        {"ZELLIGAN.EXE", false},
    };
    for (const auto& c : cases) {
        int error = 0;
        auto p = resolveProgram(c.name, &error);
        EXPECT_EQ(p.has_value(), c.found) << c.name;
        if (c.found)
            EXPECT_EQ(*p, product / "korvid") << c.name;
        else
            EXPECT_EQ(error, kErrorFileNotFound) << c.name;
    }
}

TEST(Process, FailuresCarryTheWindowsErrorNumbers) {
    TempRoot root;
    const fs::path product = MachineRoot::current().productDir();
    // The file exists but has no executable bit, which must be told apart from a missing program.
    std::ofstream(product / "notes") << "not a program";
    installReporter(product / "fenwaris", root.dir() / "r");

    int error = 0;
    EXPECT_FALSE(startProgram("ZELLIGAN.EXE", {}, {}, ShowMode::ShowMinimized, &error));
    EXPECT_EQ(error, kErrorFileNotFound);
    // Here the folder itself is missing, which has its own number, unlike a missing file in an
    // existing folder.
    EXPECT_FALSE(startProgram("/no/such/folder\\x.exe", {}, {}, ShowMode::Normal, &error));
    EXPECT_EQ(error, kErrorPathNotFound);
    EXPECT_FALSE(startProgram("notes", {}, {}, ShowMode::Normal, &error));
    EXPECT_EQ(error, kErrorAccessDenied);
    // The program is there, but the working folder is not; this must not be reported as a missing
    // program.
    EXPECT_FALSE(startProgram("FENWARIS.EXE", {}, root.dir() / "missing", ShowMode::Normal, &error));
    EXPECT_EQ(error, kErrorDirectory);

    // winExec and shellExecute have no separate error argument: the error number is the return
    // value.
    EXPECT_EQ(winExec("ZELLIGAN.EXE", ShowMode::Normal), static_cast<std::uint32_t>(kErrorFileNotFound));
    EXPECT_EQ(shellExecute("open", (product / "Korvid.exe").string(), "", product, ShowMode::Hide),
              kErrorFileNotFound);
    EXPECT_EQ(shellExecute("open", "/no/such/folder/doc.txt", "", {}, ShowMode::Normal), kErrorPathNotFound);
    // The file exists, so the failure concerns the verb: nothing is registered to print it.
    EXPECT_EQ(shellExecute("print", (product / "notes").string(), "", {}, ShowMode::Normal),
              kShellNoAssociation);
}

TEST(Process, ShellOpenStartsAProgramInItsFolder) {
    TempRoot root;
    const fs::path product = MachineRoot::current().productDir();
    const fs::path report = root.dir() / "report";
    installReporter(product / "korvid", report);
    // By the Windows convention, results above 32 mean success and smaller ones are error numbers.
    EXPECT_GT(shellExecute("open", product.string() + "\\Korvid.exe", "", product, ShowMode::Hide), 32);
    EXPECT_EQ(waitForFile(report), "cwd " + product.string() + "\nshow 0\n");
}

TEST(Process, WinExecSplitsTheCommandLineWithoutAShell) {
    TempRoot root;
    const fs::path report = root.dir() / "report";
    installReporter(MachineRoot::current().productDir() / "tobrinel", report);
    // The quoted part becomes one argument without its quotes. The rest is split at blanks only,
    // so "$(touch" and "x);" arrive as two literal arguments and no command runs.
    EXPECT_GT(winExec("TOBRINEL.EXE /AUTO \"DEST C:\\a b\" $(touch x);", ShowMode::ShowMinimized), 31u);
    // The comparison starts at the "show" line, because the call names no working folder.
    EXPECT_EQ(waitForFile(report).substr(waitForFile(report).find("show")),
              "show 2\narg /AUTO\narg DEST C:\\a b\narg $(touch\narg x);\n");
}

TEST(Process, ShellOpenOfADocumentGoesToXdgOpen) {
    TempRoot root;
    fs::path bin = root.dir() / "bin";
    fs::create_directories(bin);
    const fs::path report = root.dir() / "opened";
    // The report is written under another name and then moved into place, because waitForFile
    // reads it as soon as it exists and could otherwise see it half written.
    writeScript(bin / "xdg-open", "printf '%s\\n' \"$1\" > '" + report.string() + ".tmp' && mv '" +
                                      report.string() + ".tmp' '" + report.string() + "'");
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    fs::path doc = root.dir() / "letter one.doc";
    std::ofstream(doc) << "text";
    ::chmod(doc.c_str(), 0755);  // an executable bit does not make a document a program

    std::intptr_t r = shellExecute("open", doc.string(), "", {}, ShowMode::Normal);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_GT(r, 32);
    EXPECT_EQ(waitForFile(report), doc.string() + "\n");
}

TEST(Process, SplitCommandLineGroupsQuotedBlanksOnly) {
    struct Case {
        std::string line;
        std::vector<std::string> parts;
    } cases[] = {
        {"", {}},
        {"  a  b ", {"a", "b"}},
        {"/k \"C:\\x y\\u.deu\"", {"/k", "C:\\x y\\u.deu"}},
        {"\"\" x", {"", "x"}},
        {"a;b|c", {"a;b|c"}},
    };
    // Blanks separate parts, and runs of them add no empty ones; an empty pair of quotes does give
    // an empty part. Backslashes and shell characters are ordinary text, so "a;b|c" stays whole.
    for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.parts) << c.line;
}

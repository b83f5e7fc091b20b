/*
 * Checks the path joining directly, and the rest by running the built launcher as a child process
 * against a shell script that plays the agent. Each row lays out folders and the registry value in
 * its own temporary root, then compares the launcher's exit status and output. Whether the agent
 * ran is told by a record file that the script writes.
 */
#include "helper-agents/launcher/agent_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using osv::win::Registry;
using osv::win::RegRoot;

namespace {

// A stand-in agent: records the folder it runs in and its arguments.
void installFakeAgent(const fs::path& folder, const fs::path& record) {
    // The script is called "korvid" although the launcher asks for "\Korvid.exe": the rows that
    // start it also depend on the platform layer finding one by the other name.
    fs::create_directories(folder);
    const fs::path program = folder / "korvid";
    // The line goes to a ".tmp" file that is then renamed, so waitForRecord, which reads as soon
    // as the record exists, cannot meet a half-written line.
    std::ofstream(program) << "#!/bin/sh\n"
                           << "printf '%s|%s|%s\\n' \"$PWD\" \"$#\" \"$OSV_SHOW_MODE\" > '" << record.string()
                           << ".tmp'\n"
                           << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
}

// Looks for the record every 20 ms and gives its first line, or nullopt once `limit` has passed.
// The steady clock keeps the limit right when the system time is changed.
std::optional<std::string> waitForRecord(const fs::path& record, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(record)) {
            std::ifstream in(record);
            std::string line;
            std::getline(in, line);
            return line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Creating the key is an effect of its own: the "no value" row calls this only to have a key
// without a "Directory" in it.
Registry productKey() {
    return Registry::create(RegRoot::LocalMachine, osv::helpers::kProductKey);
}

}  // namespace

TEST(AgentLauncher, ProgramPathIsDirectoryBackslashKorvid) {
    struct Case {
        const char* dir;
        const char* path;
    };
    // Nothing is trimmed or merged, so a directory that ends in a separator keeps it in front of
    // the added backslash, and an empty one leaves just "\Korvid.exe".
    const Case cases[] = {
        {"/opt/ostrival", "/opt/ostrival\\Korvid.exe"},
        {"/opt/ostrival/", "/opt/ostrival/\\Korvid.exe"},
        {"C:\\OSTRIVAL\\", "C:\\OSTRIVAL\\\\Korvid.exe"},
        {"", "\\Korvid.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(osv::helpers::agentProgramPath(c.dir), c.path) << c.dir;
}

TEST(AgentLauncher, StartsTheAgentFromTheRecordedDirectory) {
    // Each row: how the registry and folders are laid out, and the folder the
    // agent must run in (empty: it must not run at all).
    struct Case {
        const char* what;
        // Prepares one row and returns the folder the agent must report. The result is compared
        // only when `starts` is true, so the other rows may return anything.
        std::function<fs::path(const fs::path& root, const fs::path& record)> arrange;
        bool starts;
        const char* says = "";  // on standard error, when it does not start
    };
    const Case cases[] = {
        {"a plain value",
         [](const fs::path& root, const fs::path& record) {
             installFakeAgent(root / "agent", record);
             productKey().writeString("Directory", (root / "agent").string());
             return root / "agent";
         },
         true},
        {"a value ending in '/'",
         [](const fs::path& root, const fs::path& record) {
             installFakeAgent(root / "agent", record);
             productKey().writeString("Directory", (root / "agent").string() + "/");
             return root / "agent";
         },
         true},
        {"a value ending in '\\'",
         [](const fs::path& root, const fs::path& record) {
             installFakeAgent(root / "agent", record);
             // The value names a folder whose name ends in a backslash, which was not created, so
             // the start fails with 3 even though an agent lies in the folder without it.
             productKey().writeString("Directory", (root / "agent").string() + "\\");
             return root / "agent";
         },
         false,  // "<dir>\" is no folder here: nothing runs, and nothing breaks
         "Korvid.exe cannot be started (its folder is not there, 3)"},
        {"no value",
         [](const fs::path& root, const fs::path& record) {
             // Agents are placed where a launcher that guessed a folder might find them; one that
             // ran would leave a record and fail the row.
             installFakeAgent(root / "product", record);
             installFakeAgent(root, record);
             productKey();
             return fs::path();
         },
         false, "\"Directory\" is not set"},
        {"no key",
         [](const fs::path& root, const fs::path& record) {
             installFakeAgent(root / "product", record);
             return fs::path();
         },
         false, "no product folder"},
        {"a number, not a text",
         [](const fs::path& root, const fs::path& record) {
             installFakeAgent(root / "product", record);
             // A number yields no text from the registry, so the launcher gives the same answer as
             // for a missing value.
             productKey().writeDword("Directory", 1);
             return fs::path();
         },
         false, "no product folder"},
        {"a value that just fits its buffer (255 bytes and the terminator)",
         [](const fs::path& root, const fs::path& record) {
             std::string dir = (root / "a").string();
             // Pads the name with 'a' to exactly 255 bytes; with the terminator that is 256, the
             // whole of kDirectoryRoom.
             dir.resize(255, 'a');
             installFakeAgent(dir, record);
             productKey().writeString("Directory", dir);
             return fs::path(dir);
         },
         true},
        {"a value one byte too long for its buffer",
         [](const fs::path& root, const fs::path& record) {
             std::string dir = (root / "a").string();
             // One byte more needs 257 with its terminator and must be refused whole.
             dir.resize(256, 'a');
             installFakeAgent(dir, record);
             installFakeAgent(dir.substr(0, 255), record);  // what a cut value would name
             productKey().writeString("Directory", dir);
             return fs::path();
         },
         false, "no product folder"},
        {"a folder without the agent",
         [](const fs::path& root, const fs::path& record) {
             // The folder exists here and only the program is absent, which gives error 2 instead
             // of the 3 of a missing folder.
             fs::create_directories(root / "empty");
             installFakeAgent(root / "product", record);
             productKey().writeString("Directory", (root / "empty").string());
             return fs::path();
         },
         false,
         "Korvid.exe cannot be started (it is not there, 2); scripts/run puts it in the product folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each row, so that a record left by one row cannot answer for the next.
        osv::testing::TempRoot root;
        const fs::path record = root.dir() / "started";
        const fs::path expected = c.arrange(root.dir(), record);
        // The shell only joins standard error to the captured output. `exec` replaces it with the
        // launcher, passed as $0, so the status is the launcher's own.
        const auto result = osv::testing::run({"/bin/sh", "-c", "exec \"$0\" 2>&1", OSV_AGENT_LAUNCHER});
        EXPECT_EQ(result.status, c.starts ? 0 : 1) << result.output;
        if (c.starts) {
            EXPECT_EQ(result.output, "");
            // The launcher may end before the agent has written its record, so the test waits up
            // to ten seconds for it.
            const auto line = waitForRecord(record, std::chrono::seconds(10));
            ASSERT_TRUE(line);
            // Its folder, no arguments, told to stay hidden.
            EXPECT_EQ(*line, fs::canonical(expected).string() + "|0|0");
        } else {
            EXPECT_EQ(result.output.rfind("agentlauncher: ", 0), 0u) << result.output;
            EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
            // That nothing was started shows only by waiting; half a second is spent on each such
            // row.
            EXPECT_FALSE(waitForRecord(record, std::chrono::milliseconds(500)));
        }
    }
}

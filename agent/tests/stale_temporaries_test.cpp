// Temporaries left by an agent that ended abruptly go at start; the backups
// the recovery needs, and everything else, stay.
#include "agent/stale_temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/win/testing/temp_root.h"

namespace osv::korvid {
namespace {

namespace fs = std::filesystem;

TEST(StaleTemporaries, OnlyOurTemporariesGo) {
    osv::testing::TempRoot root;
    const fs::path folder = root.dir() / "Secret";
    fs::create_directory(folder);
    // Both prefixes, ~enc and ~dec, and the .bak ending must match whatever their case.
    const std::set<std::string> gone = {"~ENC1A2B.BAK", "~dec0000.bak", "~Enc-anything.Bak"};
    // Near misses: ~encore.txt has the prefix but not the ending, ~en.bak a cut prefix,
    // enc0000.bak no tilde, and ~dec0000.bak.txt has .bak before its end.
    const std::set<std::string> kept = {"~REN0001.BAK", "~encore.txt",      "~en.bak",     "doc.bak",
                                        "enc0000.bak",  "~dec0000.bak.txt", "~TCH0001.BAK"};
    // Each stream is a temporary closed at the end of its statement, so the files are complete
    // before the deletion.
    for (const auto* names : {&gone, &kept})
        for (const std::string& name : *names) std::ofstream(folder / name) << "contents of " << name;
    // A folder whose name fits the pattern must stay and must not be counted.
    fs::create_directory(folder / "~ENCDIR.BAK");

    EXPECT_EQ(deleteStaleTemporaries(folder.string()), gone.size());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    std::set<std::string> expected = kept;
    expected.insert("~ENCDIR.BAK");
    EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace osv::korvid

// Which programs the never-decrypt table names.
#include "platform/driver/never_decrypt_match.h"

#include <gtest/gtest.h>

#include <string>

namespace osv::driver {
namespace {

// Checks how an entry of the never-decrypt table is matched to a program name: case is ignored,
// and one trailing ".EXE" of the entry may be missing from the program name. An empty entry or
// program name matches nothing, even where leaving off ".EXE" would make both empty. The table
// test then shows that one matching slot is enough.
TEST(NeverDecryptMatch, AnEntryNamesAProgramWithOrWithoutExe) {
    struct Case {
        std::string entry;
        std::string program;
        bool names;
    };
    const Case cases[] = {
        {"EDIT.EXE", "edit", true},
        {"EDIT.EXE", "Edit.exe", true},
        {"edit.exe", "EDIT", true},
        {"viewer", "VIEWER", true},
        {"X.EXE.EXE", "x.exe", true},
        {"viewer", "viewer.exe", false},  // only the entry's ".EXE" may be left off
        {"EDIT.EXE", "edi", false},
        {"EDIT.COM", "edit", false},
        {".EXE", "", false},
        {"", "", false},
        {"EDIT.EXE", "", false},
        {"", "edit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry + " / " + c.program);
        EXPECT_EQ(namesProgram(c.entry, c.program), c.names);
    }
}

TEST(NeverDecryptMatch, AnySlotOfTheTableMayNameTheProgram) {
    NeverDecryptTable table;
    EXPECT_FALSE(neverDecrypts(table, "edit")) << "empty slots name nothing";
    EXPECT_FALSE(neverDecrypts(table, ""));
    // With the last slot filled and the first ones empty, a search that stopped at an empty slot
    // would miss "edit".
    table.programs[kNeverDecryptSlots - 1] = "EDIT.EXE";
    table.programs[3] = "viewer";
    EXPECT_TRUE(neverDecrypts(table, "edit"));
    EXPECT_TRUE(neverDecrypts(table, "VIEWER"));
    EXPECT_FALSE(neverDecrypts(table, "writer"));
    EXPECT_FALSE(neverDecrypts(table, ""));
}

}  // namespace
}  // namespace osv::driver

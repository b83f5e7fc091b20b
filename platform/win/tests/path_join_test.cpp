/*
 * Checks that joining a folder and a name puts a single slash between them, and none in front when
 * the folder is empty.
 */
#include "platform/win/path_join.h"

#include <gtest/gtest.h>

using osv::win::joinPath;

TEST(PathJoin, PutsOneSlashBetweenFolderAndName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    };
    // A slash is added only if the folder is not empty and does not already end in one: "/" with
    // "letter.doc" gives "/letter.doc", not "//letter.doc". Blanks and wildcards pass through
    // unchanged.
    const Case cases[] = {
        {"/home/ann/work", "letter.doc", "/home/ann/work/letter.doc"},
        {"/home/ann/work/", "letter.doc", "/home/ann/work/letter.doc"},  // a folder given with its slash
        {"/", "letter.doc", "/letter.doc"},                              // the root
        {"", "letter.doc", "letter.doc"},                                // a relative path's start
        {".", "~ENC0001.BAK", "./~ENC0001.BAK"},                         // a bare name's folder
        {"work", "sub", "work/sub"},
        {"/home/ann/work", "*.*", "/home/ann/work/*.*"},
        {"/home/ann/my files", "a b.txt", "/home/ann/my files/a b.txt"},
    };
    for (const Case& c : cases) {
        // Names the failing pair, since the check itself would show just the two resulting paths.
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        EXPECT_EQ(joinPath(c.folder, c.name), c.path);
    }
}

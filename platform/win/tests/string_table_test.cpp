/*
 * Checks how StringTable parses lines of number, tab and text, and what a lookup of an absent
 * number gives.
 */
#include "platform/win/string_table.h"

#include <gtest/gtest.h>

using osv::win::StringTable;

TEST(StringTable, LoadsByNumberKeepingTrailingBlanksAndEscapes) {
    // The comment and the blank line add no entry, and the \r before the last newline is dropped.
    StringTable t("# comment\n\n2002\tValidate (failed for class \n7\ta\\tb\\nc\\\\\r\n");
    EXPECT_EQ(t.load(2002), "Validate (failed for class ");
    EXPECT_EQ(t.load(7), "a\tb\nc\\");
    EXPECT_EQ(t.size(), 2u);
}

TEST(StringTable, MissingEntryIsEmpty) {
    StringTable t("1\tone\n");
    EXPECT_FALSE(t.find(2).has_value());
    EXPECT_EQ(t.load(2), "");
    EXPECT_TRUE(t.find(1).has_value());
}

TEST(StringTable, RejectsMalformedSources) {
    // The last three are a repeated number, an unknown escape and a backslash with nothing after
    // it.
    for (const char* bad :
         {"x\ttext\n", "no tab\n", "\tno number\n", "1\ta\n1\tb\n", "1\tbad\\q\n", "1\tend\\"})
        EXPECT_THROW(StringTable{bad}, std::invalid_argument) << bad;
}

/*
 * Ties the class numbers of the value classes to the library's name strings. One test goes from a
 * class to its kClassNumber and loads the string at kClassNameBase plus that number; the other
 * walks the numbers themselves and checks which of them have a name. A class that is renumbered
 * needs its string moved too, or a refusal would be reported under another name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "security-library/core/library_strings.h"
#include "security-library/core/value_classes.h"

using namespace osv::kvx;

// A failed check is reported by number; string 3000 + number must be the
// class's own name, or the report names the wrong class.
TEST(ValueNames, EveryClassNumberNamesItsClass) {
    struct Case {
        const char* name;
        std::int16_t number;
    };
// Takes the text and the number from the same token, so the expected name cannot drift from the
// class whose number is read.
#define CLASS(C)            \
    Case {                  \
#C, C::kClassNumber \
    }
    const Case cases[] = {
        CLASS(CKVXVERSION),     CLASS(CKVXUSERNAME),    CLASS(CKVXDRIVELOCKS),  CLASS(CKVXDISABLED),
        CLASS(CKVXLOGGABLE),    CLASS(CKVXMAXLIFE),     CLASS(CKVXMINLIFE),     CLASS(CKVXMINLEN),
        CLASS(CKVXPROMPT),      CLASS(CKVXGRACE),       CLASS(CKVXHISTORY),     CLASS(CKVXCASESEN),
        CLASS(CKVXONETIME),     CLASS(CKVXRIGHTS),      CLASS(CKVXALARMDUR),    CLASS(CKVXBADLOCK),
        CLASS(CKVXUSERCLASS),   CLASS(CKVXCREATION),    CLASS(CKVXLABELTEXT),   CLASS(CKVXLABELTYPE),
        CLASS(CKVXACLCOUNT),    CLASS(CKVXAUTOENCRYPT), CLASS(CKVXCOMPRESSION), CLASS(CKVXALGMETHOD),
        CLASS(CKVXLENGTH),      CLASS(CKVXACLTYPE),     CLASS(CKVXENCRYPTTYPE), CLASS(CKVXSIGNATURE),
        CLASS(CKVXUSERDESC),    CLASS(CKVXGUESTCOUNT),  CLASS(CKVXRSAKEYSIZE),  CLASS(CKVXAUDITSTATUS),
        CLASS(CKVXCONSOLEPATH), CLASS(CKVXSYMKEY),      CLASS(CKVXTIMEOUT),     CLASS(CKVXALPHA),
        CLASS(CKVXMIXED),       CLASS(CKVXBOOL),        CLASS(CKVXFILENAME),    CLASS(CKVXLABELINFO),
        CLASS(CKVXUSHORT),
    };
#undef CLASS
    // CKVXRSAKEYSIZE, for one, has number 71, so string 3071 must read "CKVXRSAKEYSIZE".
    for (const auto& c : cases)
        EXPECT_EQ(libraryStrings().load(kClassNameBase + c.number), c.name) << c.number;
}

TEST(ValueNames, TableNamesEveryNumberButTwo) {
    const auto& strings = libraryStrings();
    for (std::uint32_t n = 0; n <= 89; ++n) {
        bool named = strings.contains(kClassNameBase + n);
        // 56 and 88 are gaps in the table; load is not tried for them.
        EXPECT_EQ(named, n != 56 && n != 88) << n;
        if (named) {
            // Class names are single identifiers, so a space means that some other text sits at
            // this number.
            EXPECT_EQ(strings.load(kClassNameBase + n).find(' '), std::string::npos) << n;
        }
    }
    EXPECT_FALSE(strings.contains(kClassNameBase + 90));
    EXPECT_EQ(strings.load(3000), "CUNKNOWN");
    EXPECT_EQ(strings.load(3001), "CKVXUSER");
    EXPECT_EQ(strings.load(3003), "CKVXPASSHASH");
    EXPECT_EQ(strings.load(3026), "CKVXPASSWORD");
    EXPECT_EQ(strings.load(3048), "CDBUSER");
    EXPECT_EQ(strings.load(3089), "CKVXEXTTYPE");
}

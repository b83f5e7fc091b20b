/*
 * Exercises the numeric value classes: accepted ranges, flags, defaults, unchecked assignment,
 * versions and user class names. The range tests are tables of bound cases run through setter or
 * flagSetter, which put a good value into a new object, try another one and return the refusing
 * class's number or nothing. Cipher methods are checked against the method table as well. The last
 * test follows a refusal through guardExport into the status record that a caller receives.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "security-library/core/library_strings.h"
#include "security-library/core/value_classes.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

// One attempt at a bound. The value is kept in 32 bits so that one table can serve 16-bit words,
// 32-bit words and flags; trySet converts it as its class needs.
struct BoundCase {
    const char* what;
    std::function<std::optional<std::int16_t>(std::uint32_t)> trySet;  // reason, or nothing when stored
    std::uint32_t value;
    std::optional<std::int16_t> reason;
};

// Sets `value` on an object of class C that already holds a good value, and
// checks that a refused value leaves that good value in place.
template <class C>
std::function<std::optional<std::int16_t>(std::uint32_t)> setter(std::uint32_t good) {
    // Get is compared with the value before the cast, so a row must use a value that fits
    // C::ValueType. The good value should differ from the one tried, or the check could not tell
    // storing from refusing: the 512 row for key size starts from 360 for this reason. With good
    // 512 and value 513, the result is 71 and the object still holds 512.
    return [good](std::uint32_t value) -> std::optional<std::int16_t> {
        C object;
        object.Set(static_cast<typename C::ValueType>(good));
        auto reason = refusal([&] { object.Set(static_cast<typename C::ValueType>(value)); });
        EXPECT_EQ(object.Get(), reason ? good : value);
        return reason;
    };
}

template <class C>
std::function<std::optional<std::int16_t>(std::uint32_t)> flagSetter() {
    // The value is passed on without a cast, so all 32 bits reach the check. The audit row relies
    // on this: 0x10000 cut to 16 bits would be 0, a valid flag.
    return [](std::uint32_t value) -> std::optional<std::int16_t> {
        C object;
        // Starting from 1 makes a stored 0 visible even in classes whose default is 0.
        object.Set(1);
        auto reason = refusal([&] { object.Set(value); });
        EXPECT_EQ(object.Get(), reason ? 1u : value);
        return reason;
    };
}

}  // namespace

TEST(ValueWord, RangesIncludeBothBoundsAndRefuseWithTheClassNumber) {
    const std::optional<std::int16_t> ok;
    // Rows sit on a bound or one step outside it. For user class, 4000 is refused with 45, 4001
    // and 4006 are stored, and 4007 is refused again. The entry type range runs up to 3499
    // inclusive, so 3500 is the first number above it.
    const BoundCase cases[] = {
        {"user class", setter<CKVXUSERCLASS>(4003), 4000, 45},
        {"user class", setter<CKVXUSERCLASS>(4003), 4001, ok},
        {"user class", setter<CKVXUSERCLASS>(4003), 4006, ok},
        {"user class", setter<CKVXUSERCLASS>(4003), 4007, 45},
        {"origin", setter<CKVXCREATION>(3501), 3500, 46},
        {"origin", setter<CKVXCREATION>(3501), 3502, ok},
        {"origin", setter<CKVXCREATION>(3501), 3503, 46},
        {"key size", setter<CKVXRSAKEYSIZE>(512), 359, 71},
        {"key size", setter<CKVXRSAKEYSIZE>(512), 360, ok},
        {"key size", setter<CKVXRSAKEYSIZE>(360), 512, ok},
        {"key size", setter<CKVXRSAKEYSIZE>(512), 513, 71},
        {"key size", setter<CKVXRSAKEYSIZE>(512), 0, 71},
        {"label type", setter<CKVXLABELTYPE>(3201), 3199, 57},
        {"label type", setter<CKVXLABELTYPE>(3201), 3200, ok},
        {"label type", setter<CKVXLABELTYPE>(3201), 3203, ok},
        {"label type", setter<CKVXLABELTYPE>(3201), 3204, 57},
        {"compression", setter<CKVXCOMPRESSION>(3101), 3100, 61},
        {"compression", setter<CKVXCOMPRESSION>(3101), 3102, ok},
        {"compression", setter<CKVXCOMPRESSION>(3101), 3103, 61},
        {"entry type", setter<CKVXACLTYPE>(3401), 3399, 64},
        {"entry type", setter<CKVXACLTYPE>(3401), 3400, ok},
        {"entry type", setter<CKVXACLTYPE>(3401), 3499, ok},
        {"entry type", setter<CKVXACLTYPE>(3401), 3500, 64},
        {"encrypt type", setter<CKVXENCRYPTTYPE>(3301), 3300, 65},
        {"encrypt type", setter<CKVXENCRYPTTYPE>(3302), 3301, ok},
        {"encrypt type", setter<CKVXENCRYPTTYPE>(3301), 3303, ok},
        {"encrypt type", setter<CKVXENCRYPTTYPE>(3301), 3304, 65},
        // Words compare as unsigned 16-bit numbers: a negative value is huge.
        {"user class, -1", setter<CKVXUSERCLASS>(4003), 0xffff, 45},
        {"unchecked word", setter<CKVXMAXLIFE>(1), 65535, ok},
        {"unchecked word", setter<CKVXGRACE>(1), 0, ok},
        {"32-bit word", setter<CKVXRIGHTS>(1), 0xffffffff, ok},
        {"32-bit word", setter<CKVXDRIVELOCKS>(1), 0x80000000, ok},
        // Every flag reports CKVXBOOL's number, whatever its own.
        {"flag", flagSetter<CKVXBOOL>(), 0, ok},
        {"flag", flagSetter<CKVXBOOL>(), 2, 82},
        {"disabled", flagSetter<CKVXDISABLED>(), 2, 82},
        {"loggable", flagSetter<CKVXLOGGABLE>(), 2, 82},
        {"case-sensitive", flagSetter<CKVXCASESEN>(), 0, ok},
        {"case-sensitive", flagSetter<CKVXCASESEN>(), 2, 82},
        {"one-time", flagSetter<CKVXONETIME>(), 0xffffffff, 82},
        {"auto-encrypt", flagSetter<CKVXAUTOENCRYPT>(), 2, 82},
        {"audit", flagSetter<CKVXAUDITSTATUS>(), 0x10000, 82},
        {"alpha", flagSetter<CKVXALPHA>(), 2, 82},
        {"mixed", flagSetter<CKVXMIXED>(), 2, 82},
        {"must change", flagSetter<CKVXMustChange>(), 2, 82},
        {"skip history", flagSetter<CKVXSkipHistory>(), 2, 82},
        {"8-bit password", flagSetter<CKVXHighAscii>(), 0, ok},
        {"8-bit password", flagSetter<CKVXHighAscii>(), 2, 82},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trySet(c.value), c.reason) << c.what << " " << c.value;
}

TEST(ValueWord, CipherMethodsAreOnlyThoseTheDispatcherRuns) {
    // The accepted numbers are not one run: 1003, 1004, 1007 and 1009 to 1011 lie between them and
    // must be refused.
    const std::set<std::uint16_t> accepted = {1000, 1001, 1002, 1005, 1006, 1008, 1012, 1013, 1014};
    // Starts two below the lowest accepted number and ends two above the highest, so both ends and
    // all the gaps are tried.
    for (std::uint32_t method = 998; method <= 1016; ++method) {
        auto reason = setter<CKVXALGMETHOD>(1002)(method);
        EXPECT_EQ(reason, accepted.count(method) ? std::nullopt : std::optional<std::int16_t>(62)) << method;
        // The class reads its list from the method table.
        const CipherMethodInfo* row = cipherMethod(std::uint16_t(method));
        // A number may have no row at all, or a row that is not marked for CKVXALGMETHOD; both
        // must go with a refusal. The null test comes first because the row is read after it.
        EXPECT_EQ(accepted.count(method) == 1, row != nullptr && row->acceptedByAlgMethod) << method;
    }
}

TEST(ValueWord, DefaultsOfConstruction) {
    struct Case {
        const char* what;
        std::uint32_t actual, expected;
    };
    // Each entry reads a temporary object that no setter has touched. The defaults are not all
    // zero: maximum life starts at 5000, history at 3501, and loggable and case-sensitive start
    // switched on.
    const Case cases[] = {
        {"maximum life", CKVXMAXLIFE().Get(), 5000},
        {"minimum life", CKVXMINLIFE().Get(), 0},
        {"minimum length", CKVXMINLEN().Get(), 0},
        {"prompt", CKVXPROMPT().Get(), 0},
        {"grace", CKVXGRACE().Get(), 0},
        {"history", CKVXHISTORY().Get(), 3501},
        {"guest count", CKVXGUESTCOUNT().Get(), 5},
        {"user class", CKVXUSERCLASS().Get(), 4003},
        {"origin", CKVXCREATION().Get(), 3501},
        {"rights", CKVXRIGHTS().Get(), 0},
        {"drive locks", CKVXDRIVELOCKS().Get(), 0},
        {"user key size", CKVXUserKeySize().Get(), 0},
        {"ushort", CKVXUSHORT().Get(), 0},
        {"bool", CKVXBOOL().Get(), 0},
        {"disabled", CKVXDISABLED().Get(), 0},
        {"loggable", CKVXLOGGABLE().Get(), 1},
        {"case-sensitive", CKVXCASESEN().Get(), 1},
        {"one-time", CKVXONETIME().Get(), 0},
        {"alpha", CKVXALPHA().Get(), 0},
        {"mixed", CKVXMIXED().Get(), 0},
        {"must change", CKVXMustChange().Get(), 0},
        {"skip history", CKVXSkipHistory().Get(), 0},
        {"8-bit password", CKVXHighAscii().Get(), 0},
        {"ushort 3700", CKVXUSHORT(3700).Get(), 3700},
        {"bool 1", CKVXBOOL(1).Get(), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(ValueWord, AssignStoresWithoutTheCheck) {
    // Record conversions take fields as they stand.
    CKVXRSAKEYSIZE size;
    // 100 is below the 360 that Set requires, yet Assign keeps it; code that reads such an object
    // cannot rely on the range.
    size.Assign(100);
    EXPECT_EQ(size.Get(), 100);
    CKVXBOOL flag;
    flag.Assign(7);
    EXPECT_EQ(flag.Get(), 7u);
    // IsSet must hold for an assigned 7 as well, so it cannot be a comparison with 1.
    EXPECT_TRUE(flag.IsSet());
    // Construction from a value does run the check, unlike Assign, and refuses 2 with CKVXBOOL's
    // number.
    EXPECT_EQ(refusal([] { CKVXBOOL(2); }), 82);
}

TEST(ValueWord, VersionRefusesMajorZeroAndAcceptsAnyMinor) {
    CKVXVERSION version(1, 0);
    // The refused call must change neither part: the minor 5 was acceptable by itself, but the
    // version stays 1.0.
    EXPECT_EQ(refusal([&] { version.Set(0, 5); }), 4);
    EXPECT_EQ(version, CKVXVERSION(1, 0));
    EXPECT_EQ(refusal([&] { version.Set(2, -1); }), std::nullopt);
    EXPECT_EQ(version.GetMajor(), 2);
    EXPECT_EQ(version.GetMinor(), -1);
    // A major of -1 passes because zero is what is refused, not everything below 1.
    EXPECT_EQ(refusal([&] { version.Set(-1, 0); }), std::nullopt);
}

TEST(ValueWord, UserClassNamesAndComparison) {
    const char* names[] = {"Super User", "Primary User", "Secondary User",
                           "Guest User", "Keylist User", "Internal User"};
    CKVXUSERCLASS userClass;
    EXPECT_EQ(userClass.GetDisplayName(), "Secondary User");
    for (std::uint16_t c = 4001; c <= 4006; ++c) {
        userClass.Set(c);
        // Filled beforehand to show that GetDisplayName replaces the string's content and does not
        // append to it.
        std::string name = "leftover";
        userClass.GetDisplayName(name);
        EXPECT_EQ(name, names[c - 4001]);
        EXPECT_TRUE(userClass.IsClass(c));
        EXPECT_TRUE(userClass == c);
        // Tries a class other than the current one: 4002 when the current one is 4001, and 4001 in
        // all other rounds.
        EXPECT_FALSE(userClass.IsClass(c == 4001 ? 4002 : 4001));
    }
}

TEST(ValueWord, RefusalReachesTheCallerAsCodeTwoWithTheClassName) {
    tdKVXVALIDATE status{};
    CKVXRSAKEYSIZE size;
    // 513 is one above the largest key size, so Set does not return normally and the 1 is never
    // reached. guardExport returns 0 in its place and fills in the status.
    EXPECT_EQ(guardExport(&status,
                          [&] {
                              size.Set(513);
                              return 1;
                          }),
              0);
    EXPECT_EQ(status.code, kValidate);
    EXPECT_EQ(status.reason, 71);
    // The reason is enough to find the name: 71 leads to string 3071.
    EXPECT_EQ(libraryStrings().load(kClassNameBase + status.reason), "CKVXRSAKEYSIZE");
}

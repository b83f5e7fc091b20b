/*
 * Checks how command-line switches are parsed and how settings reach the registry. Arguments are
 * matched against a table of known switches, and the result is asked for presence, text and
 * position. The registry tests write through the configuration functions and read back through the
 * registry class, which proves the key path and the stored form as well as the round trip.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/q32/config_registry.h"
#include "platform/q32/config_switch.h"
#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::q32;

namespace {

// The true marks DEST as a switch that takes the argument after it as its text; the others stand
// alone.
constexpr SwitchRule kKnown[] = {{"AUTO"}, {"DEST", true}, {"INSTALL"}, {"FULLFORMAT"}, {"QUICKFORMAT"}};

ConfigSwitches parse(std::vector<std::string> args) {
    return ConfigSwitchSet(args, kKnown);
}

TEST(ConfigSwitch, PrefixesAndCase) {
    struct Row {
        std::vector<std::string> args;
        bool autoSet, install, full, quick;
    };
    // A switch is one "/" or "-" followed by the whole name, ignoring case. "AUTO" without a
    // prefix, "//AUTO", the longer "/AUTOX" and the shorter "/AUT" all set nothing, and unknown
    // arguments do not stop the ones after them from being read.
    const Row rows[] = {
        {{"/AUTO"}, true, false, false, false},
        {{"-auto"}, true, false, false, false},
        {{"/Install", "-QuickFormat"}, false, true, false, true},
        {{"/FULLFORMAT"}, false, false, true, false},
        {{"AUTO", "/AUTOX", "//AUTO", "/", "-", "/AUT"}, false, false, false, false},
        {{"/unknown", "/auto", "stray"}, true, false, false, false},
    };
    for (const Row& row : rows) {
        ConfigSwitches s = parse(row.args);
        SCOPED_TRACE(row.args.empty() ? "" : row.args.front());
        EXPECT_EQ(s.isSet("AUTO"), row.autoSet);
        EXPECT_EQ(s.isSet("install"), row.install);
        EXPECT_EQ(s.isSet("FULLFORMAT"), row.full);
        EXPECT_EQ(s.isSet("QUICKFORMAT"), row.quick);
    }
}

TEST(ConfigSwitch, DestTakesTheNextArgumentWhateverItLooksLike) {
    // DEST consumes "/AUTO" as its text, so AUTO stays unset, and reading goes on with "/INSTALL".
    ConfigSwitches s = parse({"/DEST", "/AUTO", "/INSTALL"});
    EXPECT_EQ(s.text("DEST"), "/AUTO");  // a path that happens to look like a switch
    EXPECT_FALSE(s.isSet("AUTO"));
    EXPECT_TRUE(s.isSet("INSTALL"));

    s = parse({"/AUTO", "-dest", "/srv/unlock disk"});
    EXPECT_EQ(s.text("DEST"), "/srv/unlock disk");

    s = parse({"/AUTO", "/DEST"});  // nothing after it
    // The switch counts as set even without a text, so a caller that needs the path must ask for
    // the text and not just for isSet.
    EXPECT_TRUE(s.isSet("DEST"));
    EXPECT_EQ(s.text("DEST"), std::nullopt);

    s = parse({"/DEST", "/a", "/DEST", "/b"});  // the later one holds
    EXPECT_EQ(s.text("DEST"), "/b");
}

TEST(ConfigSwitch, TextOverTheLimitIsDropped) {
    // The slash counts towards the limit: fits is exactly kMaxSwitchText characters long and over
    // is one longer.
    const std::string fits = "/" + std::string(kMaxSwitchText - 1, 'f');
    const std::string over = "/" + std::string(kMaxSwitchText, 'o');
    const std::string long300 = "/" + std::string(299, 'x');
    EXPECT_EQ(parse({"/DEST", fits}).text("DEST"), fits);
    EXPECT_EQ(parse({"/DEST", over}).text("DEST"), std::nullopt);
    ConfigSwitches s = parse({"/DEST", long300, "/AUTO"});
    EXPECT_EQ(s.text("DEST"), std::nullopt);
    EXPECT_TRUE(s.isSet("AUTO"));  // the long text is still consumed, never read as a switch

    char buffer[260];
    // The buffer must hold the text and its terminator; a text of the greatest allowed length
    // still fits into 260 bytes.
    EXPECT_EQ(ConfigSwitchGetText(parse({"/DEST", fits}), "DEST", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), fits);
    // With no text to give, the result is 0 and the buffer becomes an empty string, so it can be
    // read in either case.
    EXPECT_EQ(ConfigSwitchGetText(s, "DEST", buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    // A buffer too small is never overrun.
    char small[4] = {'z', 'z', 'z', 'z'};
    // "/abcd" needs 6 bytes with its terminator and the buffer has 4. Nothing is cut short to fit:
    // just the first byte is set to zero, and the 'z' after it shows that the rest was not
    // touched.
    EXPECT_EQ(ConfigSwitchGetText(parse({"/DEST", "/abcd"}), "DEST", small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], 'z');
}

// Both format switches may be given, and parsing keeps both. Their positions let a caller decide
// by order, for example that in "/FULLFORMAT /QUICKFORMAT" the quick one came last.
TEST(ConfigSwitch, LaterFormatSwitchComesLater) {
    ConfigSwitches a = parse({"/FULLFORMAT", "/QUICKFORMAT"});
    ConfigSwitches b = parse({"/QUICKFORMAT", "/AUTO", "/FULLFORMAT"});
    EXPECT_LT(*a.position("FULLFORMAT"), *a.position("QUICKFORMAT"));
    EXPECT_GT(*b.position("FULLFORMAT"), *b.position("QUICKFORMAT"));
    EXPECT_EQ(a.position("AUTO"), std::nullopt);
}

class ConfigRegistry : public ::testing::Test {
  protected:
    osv::testing::TempRoot temp;
    static constexpr const char* kProduct = "Ostrival";
    static constexpr const char* kComponent = "Tavisk Emergency UnLock";
};

TEST_F(ConfigRegistry, ValuesLieUnderTheVendorKey) {
    EXPECT_EQ(configKeyPath("Ostrival", "Tavisk Emergency UnLock", "Settings"),
              "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings");
    // Nothing is stored yet, and a missing key or value is reported as nullopt.
    EXPECT_EQ(ConfigRegQueryValue(kProduct, kComponent, "Settings", "Formatting"), std::nullopt);

    const std::uint8_t two[] = {2};
    ASSERT_TRUE(ConfigRegSetValue(kProduct, kComponent, "Settings", "Formatting", kConfigBinary, two));
    auto key = osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                        "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readBinary("Formatting"), std::vector<std::uint8_t>{2});

    // Section and value names are found ignoring case, although they were written as "Settings"
    // and "Formatting".
    auto read = ConfigRegQueryValue(kProduct, kComponent, "settings", "FORMATTING");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, kConfigBinary);
    EXPECT_EQ(read->data, std::vector<std::uint8_t>{2});

    const std::string path = "/srv/unlock";
    // The bytes are passed without a terminating zero, and the string still reads back at its
    // exact length. The key opened earlier sees this later write.
    ASSERT_TRUE(
        ConfigRegSetValue(kProduct, kComponent, "Settings", "DestinationPath", kConfigString,
                          std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size())));
    EXPECT_EQ(key->readString("DestinationPath"), path);
}

TEST_F(ConfigRegistry, RefusesUnknownTypesAndShortNumbers) {
    const std::uint8_t one[] = {1};
    EXPECT_FALSE(ConfigRegSetValue(kProduct, kComponent, "Settings", "X", 7, one));
    // A number needs more than the single byte given here; the type itself is known, unlike the 7
    // above.
    EXPECT_FALSE(ConfigRegSetValue(kProduct, kComponent, "Settings", "X", kConfigDword, one));
    // A refused write must leave no value behind, not even a partial one.
    EXPECT_EQ(ConfigRegQueryValue(kProduct, kComponent, "Settings", "X"), std::nullopt);
}

TEST_F(ConfigRegistry, LastRunIsLocalTimeFromTheClock) {
    using namespace std::chrono;
    // Two seconds before midnight UTC at the end of the year, plus two hours, is 01:59:58 on 1
    // January 2027. Using UTC by mistake would change the day, month and year at once.
    osv::win::FakeClock clock(sys_days{2026y / December / 31} + 23h + 59min + 58s);
    clock.setUtcOffset(hours(2));  // local time is already the next year
    // Must be in place before the call below, which takes its time from the clock in force.
    osv::win::ScopedClock scope(clock);
    ASSERT_TRUE(QuenStatSetLastRunDateTime(kProduct, kComponent));
    auto key = osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                        "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString(kLastRunValue), "2027-01-01 01:59:58");
}

}  // namespace

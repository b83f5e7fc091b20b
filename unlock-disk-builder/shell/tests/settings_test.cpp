/*
 * Tests what the settings read and write, using the registry directly on the other side. Values
 * are planted raw and read through readSettings(), or saved through the program and read back as
 * bytes, so a mistake shared by reading and writing would still show. Each test gets its own
 * TempRoot, and with it an empty store.
 */
#include "unlock-disk-builder/shell/settings.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/q32/config_registry.h"
#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::tobrinel;
using osv::win::Registry;
using osv::win::RegRoot;

namespace {

// Spelled out in full rather than put together from the program's constants, so a change to those
// would fail here instead of moving both sides.
constexpr const char* kKey = "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock\\Settings";

class TobrinelSettings : public ::testing::Test {
  protected:
    // Creates the key when it is absent, so a test may plant a value before the program has saved
    // anything.
    Registry key() { return Registry::create(RegRoot::LocalMachine, kKey); }
    void putByte(const char* name, std::uint8_t b) {
        const std::uint8_t data[] = {b};
        key().writeBinary(name, data);
    }
    osv::testing::TempRoot temp;
};

TEST_F(TobrinelSettings, EveryValueMissingGivesTheDefaults) {
    StoredSettings s = readSettings();
    EXPECT_EQ(s.formatting, Formatting::Full);
    EXPECT_EQ(s.includeEmergency, CheckState::Checked);
    EXPECT_EQ(s.destination, std::nullopt);
}

TEST_F(TobrinelSettings, FormattingValues) {
    // 0, 4 and 255 lie outside the three stored choices and must fall back to Full, not be cast to
    // an unknown value.
    const std::pair<std::uint8_t, Formatting> rows[] = {
        {0, Formatting::Full},         {1, Formatting::Full}, {2, Formatting::Quick},
        {3, Formatting::UseAvailable}, {4, Formatting::Full}, {255, Formatting::Full},
    };
    for (auto [stored, expected] : rows) {
        // Names the stored byte in a failure, as the rows share the same lines.
        SCOPED_TRACE(int(stored));
        putByte("Formatting", stored);
        EXPECT_EQ(readSettings().formatting, expected);
    }
    // Of another type or size it does not read.
    key().writeDword("Formatting", 2);
    EXPECT_EQ(readSettings().formatting, Formatting::Full);
    // The first byte is again a valid 2; the second makes the value too long to be read.
    const std::uint8_t two[] = {2, 0};
    key().writeBinary("Formatting", two);
    EXPECT_EQ(readSettings().formatting, Formatting::Full);
}

TEST_F(TobrinelSettings, IncludeEmergencyValues) {
    // 3 is just past Mixed and gives the default, Checked.
    const std::pair<std::uint8_t, CheckState> rows[] = {{0, CheckState::Unchecked},
                                                        {1, CheckState::Checked},
                                                        {2, CheckState::Mixed},
                                                        {3, CheckState::Checked}};
    for (auto [stored, expected] : rows) {
        SCOPED_TRACE(int(stored));
        putByte("IncludeEmergency", stored);
        EXPECT_EQ(readSettings().includeEmergency, expected);
    }
}

TEST_F(TobrinelSettings, DestinationPathLength) {
    // 259 bytes is the longest path that is kept; swapping the first for "/" leaves the length as
    // it was.
    const std::string fits(259, 'd');
    key().writeString("DestinationPath", "/" + fits.substr(1));
    EXPECT_EQ(readSettings().destination, "/" + fits.substr(1));
    // 300 bytes with the slash: dropped whole, not cut to fit.
    key().writeString("DestinationPath", "/" + std::string(299, 'x'));
    EXPECT_EQ(readSettings().destination, std::nullopt);
    // An empty text counts as no destination rather than as a destination with an empty name.
    key().writeString("DestinationPath", "");
    EXPECT_EQ(readSettings().destination, std::nullopt);
}

TEST_F(TobrinelSettings, SavingOnAFloppyAndOnAFolder) {
    ASSERT_TRUE(saveFormattingSettings(false, false, Formatting::UseAvailable, CheckState::Unchecked));
    EXPECT_EQ(key().readBinary("Formatting"), std::nullopt);  // a folder forces the page; nothing kept
    // The check box is stored for a folder too; only the formatting depends on the floppy.
    EXPECT_EQ(key().readBinary("IncludeEmergency"), std::vector<std::uint8_t>{0});

    ASSERT_TRUE(saveFormattingSettings(true, false, Formatting::Quick, CheckState::Mixed));
    EXPECT_EQ(key().readBinary("Formatting"), std::vector<std::uint8_t>{2});
    EXPECT_EQ(key().readBinary("IncludeEmergency"), std::vector<std::uint8_t>{2});
    StoredSettings s = readSettings();
    EXPECT_EQ(s.formatting, Formatting::Quick);
    // Mixed survives the store as 2. Turning it into Checked is left to the start of the program.
    EXPECT_EQ(s.includeEmergency, CheckState::Mixed);
}

TEST_F(TobrinelSettings, InstallStoresNoIncludeEmergency) {
    // Planted so that the test can tell "not written" from "written with the same value": the save
    // below passes Checked, and 0 has to remain.
    putByte("IncludeEmergency", 0);
    ASSERT_TRUE(saveFormattingSettings(true, true, Formatting::Full, CheckState::Checked));
    EXPECT_EQ(key().readBinary("Formatting"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(key().readBinary("IncludeEmergency"), std::vector<std::uint8_t>{0});
}

TEST_F(TobrinelSettings, SuccessStoresTheDestinationAndTheStamp) {
    using namespace std::chrono;
    osv::win::FakeClock clock(sys_days{2026y / March / 5} + 7h + 8min + 9s);
    // With no offset the local time equals the clock's time, so the stamp does not depend on the
    // machine's zone.
    clock.setUtcOffset(seconds(0));
    osv::win::ScopedClock scope(clock);
    ASSERT_TRUE(saveSuccessfulDestination("/srv/unlock"));
    EXPECT_EQ(readSettings().destination, "/srv/unlock");
    // The stamp belongs to the component's own key, one level above Settings.
    auto component =
        Registry::open(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\Tavisk Emergency UnLock");
    ASSERT_TRUE(component);
    EXPECT_EQ(component->readString("LastRunDateTime"), "2026-03-05 07:08:09");
}

}  // namespace

/*
 * Checks that intact user records are recognised and damaged ones refused. The fixture exports one
 * user's slot from a test workstation; its tests inspect that slot whole, cut short, or with a
 * single field overwritten. The last test needs no workstation: it builds a public record and
 * hands it both to the inspecting code and to CKVXUSER, so that both must read the same name from
 * it.
 */
#include "platform/enterprise/user_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/enterprise/public_record.h"
#include "platform/enterprise/tests/enterprise_fixture.h"
#include "platform/win/byte_order.h"
#include "security-library/kernel/user.h"

using namespace osv::enterprise;
using namespace osv::enterprise::testing;
using osv::kvx::testing::TestWorkstation;

namespace {

class EnterpriseRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        ws_.emplace();
        ws_->installSigner();
        slot_ = exportedSlot(*ws_, "alice");
    }
    // Declared before ws_, so it is built first and destroyed last: the workstation is gone before
    // its root is.
    osv::testing::TempRoot root_;
    std::optional<TestWorkstation> ws_;
    Bytes slot_;
};

}  // namespace

TEST_F(EnterpriseRecords, ExportedSlotGivesItsUserAndAllocatedSize) {
    const auto user = inspectExportedSlot(slot_);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "ALICE");
    EXPECT_EQ(user->identifier, identifierOf("ALICE"));
    EXPECT_EQ(user->size, osv::win::loadU32(slot_.data()));
    // A file that ends after the used size keeps what it holds.
    const std::uint32_t used = osv::win::loadU32(slot_.data() + 4);
    const auto cut = inspectExportedSlot(std::span(slot_).first(used));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size, used);
}

TEST_F(EnterpriseRecords, ExportedSlotRefusesWhatDoesNotHoldTogether) {
    using Edit = std::function<void(Bytes&)>;
    const auto u32 = [](std::size_t at, std::uint32_t v) {
        // The offset and value are captured by copy, because the edit runs after this lambda's
        // parameters are gone.
        return [=](Bytes& b) { osv::win::storeU32(b.data() + at, v); };
    };
    const auto u16 = [](std::size_t at, std::uint16_t v) {
        return [=](Bytes& b) { osv::win::storeU16(b.data() + at, v); };
    };
    const std::uint32_t used = osv::win::loadU32(slot_.data() + 4);
    struct Case {
        const char* what;
        Edit edit;
        std::size_t given;  // bytes handed over (0: all 8192)
    };
    // For the signature block, 12 + (used - 233) + 222 comes to used + 1, one byte too many. For
    // the length that wraps, 0xFFFFFFF0 + 12 + 222 would be 218 in 32 bits and pass as lying
    // inside the used size.
    const Case cases[] = {
        {"shorter than a prefix", [](Bytes&) {}, 27},
        {"cut inside the used size", [](Bytes&) {}, used - 1},
        {"allocated over 8192", u32(0, 8193), 0},
        {"allocated under the prefix", u32(0, 27), 0},
        {"used over allocated", u32(4, osv::win::loadU32(slot_.data()) + 1), 0},
        {"used under the prefix", u32(4, 27), 0},
        {"a mini record", u16(12, 3002), 0},
        {"a deleted slot", u16(26, 0), 0},
        {"data elsewhere", u32(18, 17), 0},
        {"data shorter than a public record", u32(22, 16 + 317), 0},
        {"signature block past the used size", u32(22, used - 12 - 222 + 1), 0},
        {"signed length that wraps", u32(22, 0xFFFFFFF0u), 0},
        {"empty name", [](Bytes& b) { b[28] = 0; }, 0},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy, so a refusal comes from its own damage and not from an
        // earlier case's.
        Bytes b = slot_;
        c.edit(b);
        const std::size_t n = c.given ? c.given : b.size();
        EXPECT_FALSE(inspectExportedSlot(std::span(b).first(n))) << c.what;
    }
}

TEST(EnterprisePublicRecord, NewRecordsPassTheWorkstationsChecks) {
    osv::testing::TempRoot root;
    const auto a = newPublicRecord("bob");
    const auto user = inspectPublicRecord(a);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "BOB");
    EXPECT_EQ(user->size, 318u);
    EXPECT_NE(user->identifier, Identifier{});
    CKVXUSER check;
    check.UserFromPublic(a.data());
    EXPECT_EQ(check.Name.Get(), "BOB");
    EXPECT_EQ(check.UserClass.Get(), 4002);

    EXPECT_FALSE(inspectPublicRecord(std::span(a).first(317)));
    auto unnamed = a;
    unnamed[0] = 0;
    EXPECT_FALSE(inspectPublicRecord(unnamed));
    // Names the record cannot hold are refused, not cut.
    EXPECT_THROW(newPublicRecord(""), EnterpriseError);
    // One character more than the 100-byte name field.
    EXPECT_THROW(newPublicRecord(std::string(101, 'X')), EnterpriseError);
}

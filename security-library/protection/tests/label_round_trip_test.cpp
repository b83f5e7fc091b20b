// A label made, stored and read back by its members.
#include <gtest/gtest.h>

#include "security-library/protection/tests/support/label_fixture.h"

namespace osv::kvx::testing {
namespace {

using LabelRoundTrip = LabelTest;

TEST_F(LabelRoundTrip, ANewLabelReadsBackWithItsKeyForCreatorAndRecovery) {
    CKVXLABEL made;
    ASSERT_EQ(thrownBy([&] { made.New(kernel()); }), std::make_pair(0, 0));
    std::vector<std::uint8_t> image;
    ASSERT_EQ(thrownBy([&] { image = made.WriteToBuffer(kernel()); }), std::make_pair(0, 0));
    ASSERT_EQ(image.size(), 1024u);

    // The image in memory is all the reader gets, so what follows rests on what WriteToBuffer
    // stored and not on `made`.
    CKVXLABEL read;
    ASSERT_EQ(thrownBy([&] { read.ReadFromBuffer(kernel(), image.data(), image.size()); }),
              std::make_pair(0, 0));
    EXPECT_EQ(read.LabelLength, 1024u);
    EXPECT_EQ(read.AccessList.Size(), 2u);

    // GetKeys answers for the current user. The creator asks first and SUPER after become(), each
    // through an entry of its own, so equal structs show that both entries wrap the same keys.
    tdKVXLABELKEYS alice{};
    read.GetKeys(kernel(), alice);
    become("SUPER", kSuperKeys);
    tdKVXLABELKEYS super{};
    read.GetKeys(kernel(), super);
    EXPECT_EQ(0, std::memcmp(&alice, &super, sizeof alice));
    EXPECT_EQ(0, std::memcmp(alice.iv, made.Iv.data(), 16));

    // BOB has neither of the two entries, so GetKeys throws kNotFound.
    become("BOB", kBobKeys);
    tdKVXLABELKEYS bob{};
    EXPECT_EQ(thrownBy([&] { read.GetKeys(kernel(), bob); }), std::make_pair(int(kNotFound), 0));
}

}  // namespace
}  // namespace osv::kvx::testing

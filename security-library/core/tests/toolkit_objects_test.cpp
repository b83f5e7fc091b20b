// The toolkit's object model: handles, info types set once, key values set
// once, and the codes for calls in the wrong state.
#include <gtest/gtest.h>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

// Takes algorithm and key objects through wrong handles, wrong info types and calls made too
// early, and checks the code each one gives. An algorithm object has to be created, given its info
// once and initialised before updates and finals work, and the tests stop at these stages in turn.
// The last test covers the step from returned codes to exceptions.
TEST(ToolkitObjects, DestroyingEmptyOrBadHandlesLeavesThemAlone) {
    CryptoAlgorithmObject object = nullptr;
    CryptoDestroyAlgorithmObject(&object);
    EXPECT_EQ(object, nullptr);
    CryptoDestroyAlgorithmObject(nullptr);
    CryptoKeyObject key = nullptr;
    CryptoDestroyKeyObject(&key);
    EXPECT_EQ(key, nullptr);

    ASSERT_EQ(CryptoCreateAlgorithmObject(&object), 0);
    ASSERT_NE(object, nullptr);
    // Destroy takes the handle's address so that it can null it; destroying it again is then the
    // harmless null case above.
    CryptoDestroyAlgorithmObject(&object);
    EXPECT_EQ(object, nullptr);
}

TEST(ToolkitObjects, InfoAndKeyValuesAreSetOnce) {
    tk::AlgorithmObject object;
    ASSERT_EQ(CryptoCreateAlgorithmObject(object.slot()), 0);
    // A key info type is refused on an algorithm object, and the refusal must not count as the one
    // allowed setting, since the next call succeeds.
    EXPECT_EQ(CryptoSetAlgorithmInfo(object.get(), KeyInfoBytes, nullptr), tk::kKeyOperation);
    EXPECT_EQ(CryptoSetAlgorithmInfo(object.get(), InfoMD5, nullptr), 0);
    EXPECT_EQ(CryptoSetAlgorithmInfo(object.get(), InfoMD5, nullptr), tk::kAlgorithmInfoSet);

    tk::KeyObject key;
    ASSERT_EQ(key.create(), 0);
    std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    CryptoByteItem item{bytes, sizeof bytes};
    void* value = nullptr;
    EXPECT_EQ(CryptoGetKeyInfo(&value, key.get(), KeyInfoBytes), tk::kKeyNotSet);
    // The mirror case: an algorithm info type on a key is refused and leaves the key unset.
    EXPECT_EQ(CryptoSetKeyInfo(key.get(), InfoMD5, &item), tk::kNotOffered);
    EXPECT_EQ(CryptoSetKeyInfo(key.get(), KeyInfoBytes, &item), 0);
    EXPECT_EQ(CryptoSetKeyInfo(key.get(), KeyInfoBytes, &item), tk::kKeyAlreadySet);
    ASSERT_EQ(CryptoGetKeyInfo(&value, key.get(), KeyInfoBytes), 0);
    // For this info type the value points to an item with pointer and length, not to the bare key
    // bytes.
    const auto* back = static_cast<const CryptoByteItem*>(value);
    ASSERT_EQ(back->len, 5u);
    EXPECT_EQ(back->data[4], 5);
    EXPECT_NE(back->data, bytes);  // the key keeps its own copy
}

TEST(ToolkitObjects, BadHandlesAndWrongStatesHaveTheirCodes) {
    // 32 zero bytes of real memory, so the handle is not null and has to be rejected by what it
    // points to.
    struct Fake {
        std::uint32_t words[8] = {};
    } fake;
    auto* badObject = reinterpret_cast<CryptoAlgorithmObject>(&fake);
    auto* badKey = reinterpret_cast<CryptoKeyObject>(&fake);
    EXPECT_EQ(CryptoSetAlgorithmInfo(badObject, InfoMD5, nullptr), tk::kBadAlgorithmObject);
    EXPECT_EQ(CryptoDigestInit(badObject, CryptoChooser), tk::kBadAlgorithmObject);
    CryptoByteItem item{nullptr, 0};
    EXPECT_EQ(CryptoSetKeyInfo(badKey, KeyInfoBytes, &item), tk::kBadKeyObject);

    tk::AlgorithmObject empty;
    ASSERT_EQ(CryptoCreateAlgorithmObject(empty.slot()), 0);
    EXPECT_EQ(CryptoDigestInit(empty.get(), CryptoChooser), tk::kNoAlgorithmInfo);

    tk::AlgorithmObject md5;
    ASSERT_EQ(md5.create(InfoMD5), 0);
    std::uint8_t out[16];
    unsigned int len = 0;
    EXPECT_EQ(CryptoDigestUpdate(md5.get(), out, 1), tk::kNotInitialised);
    // The null key does not matter: the object's kind is checked first, and a digest object cannot
    // encrypt.
    EXPECT_EQ(CryptoEncryptInit(md5.get(), nullptr, CryptoChooser, nullptr), tk::kNotOffered);
    // This object is not initialised either, yet the wrong kind of operation takes precedence over
    // the missing init.
    EXPECT_EQ(CryptoEncodeUpdate(md5.get(), out, &len, 16, out, 1), tk::kNotOffered);

    // A cipher object used before its init.
    tk::AlgorithmObject rc4;
    ASSERT_EQ(rc4.create(InfoRC4), 0);
    EXPECT_EQ(CryptoEncryptUpdate(rc4.get(), out, &len, 16, out, 1, nullptr, nullptr), tk::kNotInitialised);
    EXPECT_EQ(CryptoEncryptFinal(rc4.get(), out, &len, 16, nullptr, nullptr), tk::kNotInitialised);

    // A chooser without the method the object needs.
    const CryptoMethodDescriptor* const noMethods[] = {nullptr};
    // A chooser is a list ended by a null pointer; this one holds only the end mark, so the search
    // finds nothing.
    EXPECT_EQ(CryptoDigestInit(md5.get(), noMethods), tk::kNoMethod);
}

TEST(ToolkitObjects, CheckRaisesStatusThreeWithTheToolkitCode) {
    EXPECT_NO_THROW(tk::check(0));
    const Outcome o = attempt([] { tk::check(tk::kInputLength); });
    ASSERT_TRUE(o.thrown) << "no exception";
    // The exception's code is the fixed status 3, and the toolkit's own code, 525 for
    // kInputLength, travels as the reason.
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.reason, 525);
}

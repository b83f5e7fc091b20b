// The user object: its conversions from and to the public record with their
// checks, its assignment and the fixed identifiers.
#include <cstring>
#include <functional>
#include <new>

#include "security-library/core/library_strings.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/user.h"

namespace osv::kvx::testing {
namespace {

// A public record whose every field differs from a new object's.
Bytes sourceRecord() {
    // The values are chosen against a new object's, as the refusal table shows: class 4002 against
    // 4003, origin 3502 against 3501, MaxLife 42 against 5000, Loggable 0 against 1. A step that
    // did not run is therefore visible in the object.
    CKVXUSER u;
    u.Name.Set("source");
    u.Description.Set("from a record");
    tdKVXUUID id{};
    id.id[0] = 9;
    u.Id.Set(id);
    u.DriveLocks.Set(77);
    u.Disabled.Set(1);
    u.Loggable.Set(0);
    u.UserClass.Set(4002);
    u.Origin.Set(3502);
    u.LastLogonDate.Set(tdKVXDATE{2010, 1, 1, 0, 0, 0, 0});
    u.MaxLife.Set(42);
    u.Rights.Set(0x20);
    u.PasswordDate.Set(tdKVXDATE{2011, 1, 1, 0, 0, 0, 0});
    u.MustChange.Set(1);
    u.HighAscii.Set(1);
    u.FullRecord = 1;
    // UserToPublic gets a bare pointer and no length, so the buffer must already have the record's
    // full 318 bytes. Zero filling gives any byte it might leave alone a fixed value, which the
    // byte-for-byte round trip test relies on.
    Bytes r(318, 0);
    u.UserToPublic(r.data());
    return r;
}

// Sets a little-endian word of `width` bytes.
std::function<void(Bytes&)> word(std::size_t offset, std::size_t width, std::uint64_t value) {
    // The captures are copies, because the function is kept in a table and runs long after word()
    // has returned.
    return [=](Bytes& r) {
        // Low byte first: word(222, 2, 4007) has the value 0x0FA7 and stores 0xA7 at 222 and 0x0F
        // at 223.
        for (std::size_t i = 0; i < width; ++i) r[offset + i] = std::uint8_t(value >> (8 * i));
    };
}

// Fifty U+0250: they fill the 100-byte name field and upper-case to U+2C6F,
// three bytes each, 150 bytes in all.
void lengtheningName(Bytes& r) {
    // The raw field is exactly full at 100 bytes, so a length check made before the case
    // conversion would accept it. The refusal has to come from the length of the converted text.
    for (int i = 0; i < 50; ++i) {
        r[2 * i] = 0xC9;
        r[2 * i + 1] = 0x90;
    }
}

// One row damages a single field of a good record and states how far the conversion got before it
// threw.
struct Refusal {
    const char* what;
    std::function<void(Bytes&)> damage;
    // The second half of the thrown pair; the first half is kValidate for every row.
    int reason;
    // What the steps before the failing check set, and what the failing
    // step and those after it left alone.
    std::function<bool(const CKVXUSER&)> earlierApplied;
    std::function<bool(const CKVXUSER&)> laterUntouched;
};

// The rows follow the order in which UserFromPublic applies the fields: name, drive locks,
// disabled, loggable, class, origin, last logon date, maximum life, case-sensitive, rights,
// password date, must change. Each row looks for a value of sourceRecord() just before the failing
// field and for a new object's value from there on. Moving a step in the conversion therefore
// breaks the rows around it.
const Refusal kRefusals[] = {
    {"name longer than 100 bytes in upper case", lengtheningName, 5, [](const CKVXUSER&) { return true; },
     [](const CKVXUSER& u) { return u.Name.IsEmpty() && u.Description.IsEmpty(); }},
    {"disabled 2", word(266, 2, 2), 82, [](const CKVXUSER& u) { return u.DriveLocks.Get() == 77; },
     [](const CKVXUSER& u) { return u.Disabled.Get() == 0 && u.Loggable.Get() == 1; }},
    {"loggable 2", word(268, 2, 2), 82, [](const CKVXUSER& u) { return u.Disabled.Get() == 1; },
     [](const CKVXUSER& u) { return u.Loggable.Get() == 1 && u.UserClass.Get() == 4003; }},
    {"class 4007", word(222, 2, 4007), 45, [](const CKVXUSER& u) { return u.Loggable.Get() == 0; },
     [](const CKVXUSER& u) { return u.UserClass.Get() == 4003 && u.Origin.Get() == 3501; }},
    {"origin 3500", word(220, 2, 3500), 46, [](const CKVXUSER& u) { return u.UserClass.Get() == 4002; },
     [](const CKVXUSER& u) { return u.Origin.Get() == 3501 && u.LastLogonDate.Get().year != 2010; }},
    {"last logon date in month 13", word(228, 1, 13), 2,
     [](const CKVXUSER& u) { return u.Origin.Get() == 3502; },
     [](const CKVXUSER& u) { return u.LastLogonDate.Get().year != 2010 && u.MaxLife.Get() == 5000; }},
    {"case-sensitive 2", word(288, 2, 2), 82, [](const CKVXUSER& u) { return u.MaxLife.Get() == 42; },
     [](const CKVXUSER& u) { return u.Rights.Get() == 0; }},
    {"password date in 1969", word(258, 2, 1969), 2, [](const CKVXUSER& u) { return u.Rights.Get() == 0x20; },
     [](const CKVXUSER& u) { return u.PasswordDate.Get().year != 2011 && u.MustChange.Get() == 0; }},
    {"must change 2", word(298, 2, 2), 82,
     [](const CKVXUSER& u) { return u.PasswordDate.Get().year == 2011; },
     [](const CKVXUSER& u) {
         // FullRecord is 1 in the source, so 0 here shows that the steps behind the last refusal
         // did not run either.
         return u.MustChange.Get() == 0 && u.HighAscii.Get() == 0 && u.FullRecord == 0;
     }},
};

TEST(UserObject, FromPublicRefusesAndKeepsEarlierSteps) {
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(c.what);
        Bytes r = sourceRecord();
        c.damage(r);
        // A fresh object for each row: fields applied by the previous row would otherwise make
        // laterUntouched fail.
        CKVXUSER u;
        // The cast makes both pairs hold plain ints, so that they have one type and can be
        // compared.
        EXPECT_EQ(thrown([&] { u.UserFromPublic(r.data()); }), std::make_pair(int(kValidate), c.reason));
        EXPECT_TRUE(c.earlierApplied(u));
        EXPECT_TRUE(c.laterUntouched(u));
    }
}

TEST(UserObject, OverlongTextsAreRefused) {
    CKVXUSER d;
    EXPECT_EQ(thrown([&] { d.Description.Set(std::string(101, 'd')); }), std::make_pair(2, 68));
    // 101 is one byte over the limit; the next test shows that 100 are accepted. The refused text
    // must leave the name empty, not cut to length.
    EXPECT_EQ(thrown([&] { d.Name.Set(std::string(101, 'n')); }), std::make_pair(2, 5));
    EXPECT_TRUE(d.Name.IsEmpty());
}

TEST(UserObject, HundredCharacterNameRoundTripsInUpperCase) {
    CKVXUSER u;
    // 60 + 40 = 100 bytes, the whole field. The lower-case part must change and the upper-case
    // part must stay as it is.
    const std::string name = std::string(60, 'a') + std::string(40, 'Q');
    u.Name.Set(name);
    u.Description.Set(std::string(100, 'd'));
    Bytes r(318, 0);
    u.UserToPublic(r.data());
    EXPECT_EQ(std::string(r.begin(), r.begin() + 100), std::string(60, 'A') + std::string(40, 'Q'));
    EXPECT_NE(r[100], 0);  // no terminator: the description follows at once
    CKVXUSER back;
    back.UserFromPublic(r.data());
    // With no terminator in the field, the reader has to stop at 100 bytes by itself, or the name
    // would run on into the description's d's.
    EXPECT_EQ(back.Name.Get(), std::string(60, 'A') + std::string(40, 'Q'));
    EXPECT_EQ(back.Description.Get(), std::string(100, 'd'));

    CKVXUSER lower;
    // Clearing the whole field first provides the terminator, since the copy below brings none and
    // the old name would otherwise show behind the new one.
    std::fill(r.begin(), r.begin() + 100, 0);
    // 13 bytes for 12 characters: eleven are ASCII and ä takes two in UTF-8. The expected Ä shows
    // that the conversion goes beyond ASCII.
    std::copy_n("mixed Case ä", 13, r.begin());
    lower.UserFromPublic(r.data());
    EXPECT_EQ(lower.Name.Get(), "MIXED CASE Ä");
}

TEST(UserObject, RecordRoundTripKeepsEveryField) {
    const Bytes r = sourceRecord();
    CKVXUSER u;
    u.UserFromPublic(r.data());
    Bytes again(318, 0);
    u.UserToPublic(again.data());
    // Comparing whole records covers each field without naming it: one that is dropped on the way
    // in would come back with a new object's value, which differs from the source.
    EXPECT_EQ(again, r);
}

TEST(UserObject, FixedIdentifiersAndNames) {
    const tdKVXUUID guest = guestIdentifier();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(guest.id[i], 0x22);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guest.extra[i], 0);
    const tdKVXUUID console = consoleUserIdentifier(), otp = otpUserIdentifier();
    // The loop stops before the sixteenth byte because that is where the two identifiers differ,
    // 0x22 against 0x33.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(console.id[i] & otp.id[i], 0x11);
    EXPECT_EQ(console.id[15], 0x22);
    EXPECT_EQ(otp.id[15], 0x33);

    // Another user: the same sixteen bytes, a nonzero tail.
    tdKVXUUID other = guest;
    other.extra[3] = 1;
    // A comparison that stopped after sixteen bytes would take this user for the guest.
    EXPECT_NE(CKVXUUID(other), CKVXUUID(guest));
    EXPECT_NE(compareUuid(other.id, guest.id), 0);

    EXPECT_EQ(libraryStrings().load(kConsoleUserNameString), "KVX_CONSOLE");
    EXPECT_EQ(libraryStrings().load(kKernelUserNameString), "KVX_KERNEL");
    EXPECT_EQ(libraryStrings().load(kGuestNameString), "GUEST");
    EXPECT_EQ(libraryStrings().load(kOtpUserNameString), "KVX_OTP");
}

// A provider that counts the references handed out.
struct FakeProvider : KeyProviderInterface, std::enable_shared_from_this<FakeProvider> {
    int asked = 0;
    std::shared_ptr<KeyProviderInterface> ProviderInterface() override {
        ++asked;
        // shared_from_this needs an object already owned by a shared_ptr, so a FakeProvider has to
        // come from make_shared, as it does in the tests below.
        return shared_from_this();
    }
};

// The length of 5 is what the assignment test looks for in the copied areas.
void setBytes(CKVXBuffer& area, std::uint8_t fill) {
    Bytes b(5, fill);
    area.Set(b.data(), 5);
}

TEST(UserObject, AssignmentCopiesWhatTheCurrentUserTakes) {
    osv::testing::TempRoot root;  // the test keys live in a machine root
    CKVXUSER src;
    src.Name.Set("src");
    TestWorkstation::giveKeys(src, 1);
    (*src.PasswordDigest)[0] = 0x5D;
    // The first bytes are nonzero so that IsZero can tell a copied key from one left out.
    const std::uint8_t key[16] = {1, 2, 3};
    src.OwnKey.Set(key);
    src.SecondKey.Set(key);
    src.WorkstationKey.Set(key);
    src.OtpKey.Set(key);
    src.MustChange.Set(1);
    // Keep this list and dstCopied below in step: an area filled here but missing there is not
    // checked.
    CKVXBuffer* copied[] = {&src.ReservedArea,           &src.KeyCheckValue,
                            &src.OwnKeyUnderPassword,    &src.HolderCopy,
                            &src.WorkstationKeyArea,     &src.KernelKeyArea,
                            &src.SecondKeyUnderPassword, &src.SecondKeyUnderPublicKey,
                            &src.PrivateKeyUnderOwnKey,  &src.KeyCopy,
                            &src.OtpKeyUnderPublicKey,   &src.OtpKeyForHolder};
    for (CKVXBuffer* a : copied) setBytes(*a, 0x77);
    setBytes(src.OwnKeyUnderKernelKey, 0x78);
    setBytes(src.KeyProvider.Data(), 0x79);
    src.SkipHistory.Set(1);
    src.KeySize.Set(512);
    src.FullRecord = 1;
    auto provider = std::make_shared<FakeProvider>();
    src.KeyProviderInterface = provider;

    CKVXUSER dst;
    // Declared first and assigned afterwards, because "CKVXUSER dst = src" would run the copy
    // constructor and not the assignment under test.
    dst = src;
    EXPECT_EQ(dst.Name.Get(), "SRC");
    EXPECT_EQ((*dst.PasswordDigest)[0], 0x5D);
    EXPECT_EQ(dst.PrivateKey.GetBytes().GetLength(), src.PrivateKey.GetBytes().GetLength());
    EXPECT_FALSE(dst.WorkstationKey.IsZero());
    EXPECT_FALSE(dst.OtpKey.IsZero());
    EXPECT_EQ(dst.MustChange.Get(), 1u);
    EXPECT_EQ(dst.SkipHistory.Get(), 1u);
    EXPECT_EQ(dst.KeySize.Get(), 512);
    EXPECT_EQ(dst.FullRecord, 1u);
    const CKVXBuffer* dstCopied[] = {&dst.ReservedArea,           &dst.KeyCheckValue,
                                     &dst.OwnKeyUnderPassword,    &dst.HolderCopy,
                                     &dst.WorkstationKeyArea,     &dst.KernelKeyArea,
                                     &dst.SecondKeyUnderPassword, &dst.SecondKeyUnderPublicKey,
                                     &dst.PrivateKeyUnderOwnKey,  &dst.KeyCopy,
                                     &dst.OtpKeyUnderPublicKey,   &dst.OtpKeyForHolder};
    for (const CKVXBuffer* a : dstCopied) EXPECT_EQ(a->GetLength(), 5);
    // Not copied: the own key, the second key, the own key under kernel key
    // and the provider's record.
    EXPECT_TRUE(dst.OwnKey.IsZero());
    EXPECT_TRUE(dst.SecondKey.IsZero());
    EXPECT_TRUE(dst.OwnKeyUnderKernelKey.IsEmpty());
    EXPECT_TRUE(dst.KeyProvider.Data().IsEmpty());
    // Key objects of its own, and a provider reference asked for.
    EXPECT_TRUE(dst.PublicKeyObject);
    EXPECT_TRUE(dst.PrivateKeyObject);
    EXPECT_NE(dst.PrivateKeyObject.get(), src.PrivateKeyObject.get());
    // Exactly one request: the assignment has to go through ProviderInterface() and not just copy
    // the pointer, which would leave the count at 0.
    EXPECT_EQ(provider->asked, 1);
    EXPECT_EQ(dst.KeyProviderInterface, provider);

    dst.Clear();
    EXPECT_TRUE(dst.Name.IsEmpty());
    EXPECT_FALSE(dst.PrivateKeyObject);
    EXPECT_TRUE(dst.PrivateKeyUnderOwnKey.IsEmpty());
    EXPECT_EQ((*dst.PasswordDigest)[0], 0);
    EXPECT_EQ(dst.KeyProviderInterface, nullptr);
    // Clear goes back to the state of a new object, so the class is 4003 again and not zero.
    EXPECT_EQ(dst.UserClass.Get(), 4003);
}

TEST(UserObject, KeysAndDigestAreWipedWhenTheUserGoes) {
    // The object is built in a raw array so that its bytes can still be looked at after the
    // destructor has run. alignas is needed because a plain char array need not be aligned for the
    // class.
    alignas(CKVXUSER) unsigned char storage[sizeof(CKVXUSER)];
    auto* u = new (storage) CKVXUSER();
    std::uint8_t secret[16];
    std::memset(secret, 0xA5, sizeof secret);
    for (CKVXSYMKEY* key : {&u->OwnKey, &u->SecondKey, &u->WorkstationKey, &u->OtpKey}) key->Set(secret);
    std::memset(u->PasswordDigest->data(), 0xA5, 16);
    // Counts 16-byte runs of the pattern without overlap. After a hit, i += 15 and the loop's own
    // step move on by 16, so two keys lying side by side count as 2 and not as 17.
    const auto runs = [&] {
        int found = 0;
        for (std::size_t i = 0; i + 16 <= sizeof storage; ++i)
            if (std::memcmp(storage + i, secret, 16) == 0) ++found, i += 15;
        return found;
    };
    // Four keys and the digest make five. Without this check a count of 0 below could also mean
    // that the search cannot find them at all.
    ASSERT_EQ(runs(), 5);
    // Placement new has no matching delete here, so the destructor is called by hand; the array
    // itself needs no release.
    u->~CKVXUSER();
    EXPECT_EQ(runs(), 0);
}

TEST(UserObject, PluginsAreNotAvailableUntilRegistered) {
    const std::array<std::uint8_t, 16> classId{};
    EXPECT_EQ(createKeyProvider(classId), nullptr);
    EXPECT_EQ(createRecordConverter(), nullptr);
    registerKeyProvider([](const std::array<std::uint8_t, 16>&) { return std::make_shared<FakeProvider>(); });
    EXPECT_NE(createKeyProvider(classId), nullptr);
    // The registration outlives the test body, so an empty function takes it back, and tests that
    // run later find no provider.
    registerKeyProvider({});
    EXPECT_EQ(createKeyProvider(classId), nullptr);
}

TEST(UserObject, ClassAndRightsTests) {
    CKVXUSER u;
    EXPECT_TRUE(u.IsClass(4003));
    u.UserClass.Set(4001);
    EXPECT_TRUE(u.IsClass(kSuperUserClass));
    // The class alone grants nothing: a user of class 4001 without the bit in Rights is refused
    // the right.
    EXPECT_FALSE(u.HasRight(kRightConfiguration));
    u.Rights.Set(kRightConfiguration | kRightManageUsers);
    // The two named rights cover the bits 0x08 and 0x20; 0x40 belongs to neither.
    EXPECT_TRUE(u.HasRight(0x08));
    EXPECT_TRUE(u.HasRight(0x20));
    EXPECT_FALSE(u.HasRight(0x40));
    EXPECT_EQ(u.UserClass.GetDisplayName(), "Super User");
}

}  // namespace
}  // namespace osv::kvx::testing

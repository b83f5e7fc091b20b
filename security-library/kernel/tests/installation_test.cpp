// The installation (KVXCreateNewKernel) over blocks a test-side builder
// lays out, in a process whose library start found nothing installed; and
// the primary user's report to the enterprise database (KVXReportPrimary).
// After each installation every record of the five files is checked with
// OpenSSL under its signer's key from the user index.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/installation.h"
#include "security-library/kernel/installation_block.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/tests/fake_enterprise.h"
#include "security-library/kernel/tests/installation_block_builder.h"
#include "security-library/kernel/tests/openssl_records.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user_records.h"

namespace osv::kvx::testing {
namespace {

// A public key made by OpenSSL, as DER (SubjectPublicKeyInfo).
Bytes opensslPublicKey(int bits) {
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so the bytes are copied out
    // before OPENSSL_free releases it.
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) throw std::runtime_error("OpenSSL key generation failed");
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return out;
}

// Exported user records, made on a workstation of their own before the
// installation's machine is set up.
struct Records {
    // Each field is one slot image of kInstallSlotSize bytes, ready for BlockBuilder::slot. The
    // variants differ in the one property a case needs, such as the class or a private key that is
    // absent.
    Bytes super, superOfClass4002, primary, primaryWithoutPrivateKey, enterprisePrimary;
    Bytes secondaryA, secondaryB, keyList;
};

// The workstation lives just as long as this call. The records outlast it as plain bytes, so the
// installation tests can start on a machine of their own.
Records makeRecords() {
    Records r;
    LogonWorkstation lw;
    // Adds a user, serialises it with the user database's own record builder and cuts the result
    // to the size of an installation slot.
    auto exported = [&](const UserToAdd& toAdd, bool withPrivateKey = true) {
        CKVXUSER user = lw.addUser(toAdd);
        // The key is dropped from the copy in memory before the record is built, so the exported
        // bytes lack it.
        if (!withPrivateKey) user.PrivateKeyUnderOwnKey.Free();
        user.FullRecord = 1;
        Bytes slot(kRecordLimit);
        lw.kernel().UserDb->BuildUserRecord(user, slot.data());
        // The record's length stands at byte 4. It is compared with the slot size before the
        // resize below, which would otherwise cut off the end of a longer record without notice.
        if (win::loadU32(slot.data() + 4) > kInstallSlotSize) throw std::runtime_error("record too large");
        slot.resize(kInstallSlotSize);
        return slot;
    };
    r.super =
        exported({.name = "ROOTA", .password = "Super-1", .userClass = 4001, .keys = 2, .rights = 0x7F});
    // Class 4002 is wrong for the super user's slot, and that is the purpose of this record: the
    // case using it expects a refusal.
    r.superOfClass4002 = exported({.name = "ROOTB", .password = "Super-2", .userClass = 4002, .keys = 2});
    r.primary = exported({.name = "CHIEF", .password = "Chief-1", .userClass = 4002, .keys = 3});
    r.primaryWithoutPrivateKey =
        exported({.name = "CHIEF2", .password = "Chief-2", .userClass = 4002, .keys = 3}, false);
    r.enterprisePrimary = exported({.name = "OWNER", .password = "Owner-9", .userClass = 4002, .keys = 4});
    r.secondaryA = exported({.name = "SECA", .password = "Sec-1", .keys = 5});
    r.secondaryB = exported({.name = "SECB", .password = "Sec-2", .keys = 6});
    r.keyList = exported({.name = "KEYS", .password = "Keys-1", .keys = 7}, false);
    return r;
}

// Fixture that puts a fresh kernel in place of the process's own, over an empty temporary root.
// The KVX functions take no kernel argument, so replacing it is what makes them work on kernel_.
class Installation : public ::testing::Test {
  protected:
    // Runs before the first fixture object of a suite exists, so the exporting workstation is gone
    // by then. InstallationCases inherits this pair, so the records are made afresh for that suite
    // and for the plain Installation tests.
    static void SetUpTestSuite() { records_ = new Records(makeRecords()); }
    static void TearDownTestSuite() { delete records_; }

    Installation() : kernel_(std::make_unique<CKVXKernel>()) {
        // The former kernel is remembered because the destructor has to put it back for whatever
        // runs next in the process.
        previous_ = replaceKernel(kernel_.get());
        kernel_->SetAuditSink(&audit_);
        tdKVXVALIDATE status{};
        // Nothing installed: the start returns 0 but leaves the kernel ready.
        EXPECT_EQ(KVXIntlInit(1, &status), 0);
    }
    ~Installation() override {
        while (kernel_->StartCount > 0) kernel_->Term();
        replaceKernel(previous_);
    }

    CKVXKernel& kernel() { return *kernel_; }
    const Records& records() { return *records_; }

    // Uses a fresh status for each call, so the code returned beside the result cannot be left
    // over from an earlier call.
    std::pair<int, tdKVXVALIDATE> install(BlockBuilder& block) {
        tdKVXVALIDATE status{};
        const int result = KVXCreateNewKernel(block.bytes().data(), &status);
        return {result, status};
    }
    bool stored(std::string_view name) {
        std::uint32_t offset = 0;
        return kernel().UserDb->FindByName(name, offset) != 0;
    }
    CKVXUSER user(std::string_view name) { return storedUser(kernel(), name); }

    // Every live record of the five files verifies with OpenSSL under the
    // public key its signer has in the user index.
    void expectEveryRecordVerifies() {
        // Reads the files as raw bytes and walks their slots without the database classes, so a
        // mistake shared by the library's reader and writer would still show. The key is the
        // exception: it comes from the user index.
        for (CKVXDatabase* db : {static_cast<CKVXDatabase*>(kernel().UserDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().MiniDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().ConfigDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().HistoryDb.get()),
                                 static_cast<CKVXDatabase*>(kernel().DeleteListDb.get())}) {
            SCOPED_TRACE(db->FileName());
            const Bytes file = fileBytes(db->FileName());
            ASSERT_GE(file.size(), kHeaderSize);
            // The header gives the offset of the first slot at byte 18 and the number of slots at
            // byte 10, four bytes each. The slots follow one another without gaps, each starting
            // with its allocated size.
            std::size_t at = numberAt(file, 18, 4);
            const std::size_t slots = numberAt(file, 10, 4);
            int live = 0;
            for (std::size_t i = 0; i < slots; ++i) {
                ASSERT_LE(at + kPrefixSize, file.size());
                const std::size_t allocated = numberAt(file, at, 4);
                // A size below the prefix would put the live flag outside the slot, and a size of
                // zero would keep the walk on the same slot. The next check keeps the copy of the
                // slot inside the file.
                ASSERT_GE(allocated, kPrefixSize);
                ASSERT_LE(at + allocated, file.size());
                // Slots without the live flag are not verified, but they still take up space, so
                // the step at the end of the loop passes over them too.
                if (numberAt(file, at + kLiveFlagOffset, 2) == kLiveFlag) {
                    const Bytes slot(file.begin() + at, file.begin() + at + allocated);
                    // The signature block follows the signed part and begins with the signer's
                    // name, ended by a zero byte. If the number at byte 22 were 200, the name
                    // would start at byte 212 of the slot.
                    const std::size_t block = 12 + numberAt(slot, 22, 4);
                    const std::string signer(reinterpret_cast<const char*>(&slot[block]));
                    CKVXBuffer key;
                    ASSERT_TRUE(kernel().UserDb->GetUserBlob(signer, key)) << signer;
                    const Bytes der(key.GetPointer(), key.GetPointer() + key.GetLength());
                    EXPECT_TRUE(checkSlotSignature(slot, der).verifies)
                        << "slot at " << at << " by " << signer;
                    ++live;
                }
                at += allocated;
            }
            // A new installation may leave the history and the delete list empty. The other three
            // files must hold a live record, or the loop above could pass without having verified
            // anything.
            if (db != kernel().HistoryDb.get() && db != kernel().DeleteListDb.get()) {
                EXPECT_GT(live, 0);
            }
        }
    }

    // Member order matters: the root and the audit sink are built before the kernel and destroyed
    // after it, so the kernel has its folders and its sink for its whole life.
    osv::testing::TempRoot root_;
    RecordingAuditSink audit_;
    std::unique_ptr<CKVXKernel> kernel_;
    CKVXKernel* previous_ = nullptr;
    static Records* records_;
};

Records* Installation::records_ = nullptr;

// One installation: the block's changes, the result, and what must hold
// afterwards.
struct InstallCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // Runs on a block that already holds the defaults, before the installation, so it may also
    // prepare settings, files or the enterprise database's answers.
    std::function<void(BlockBuilder&, const Records&, FakeEnterprise&)> block;
    int result;
    int code;
    // May be null when the result and the code say enough. It runs after refused installations as
    // well, to show what was or was not written.
    std::function<void(Installation&)> check;
};

// The checks are plain functions outside the fixture and cannot reach its protected members, so
// these are made public here. Their static_cast from Installation is valid because the test body
// passes its own object, which is an InstallationCases.
class InstallationCases : public Installation, public ::testing::WithParamInterface<InstallCase> {
  public:
    using Installation::kernel;
    using Installation::stored;
    using Installation::user;
};

// The enterprise database stands ready before the installation, which may ask it for the primary
// user or report to it. Signatures are verified last, so they also cover records that the check's
// logons rewrote, and they are left out after a refusal, when the files may not exist.
TEST_P(InstallationCases, InstallsAsTheBlockSays) {
    const InstallCase& c = GetParam();
    FakeEnterprise enterprise;
    BlockBuilder block;
    c.block(block, records(), enterprise);
    const auto [result, status] = install(block);
    EXPECT_EQ(result, c.result) << "code " << status.code << " reason " << status.reason;
    EXPECT_EQ(status.code, c.code);
    if (c.check) c.check(*this);
    if (result == 1) expectEveryRecordVerifies();
}

// Logs on through the public call and compares both result and code. The request starts zeroed and
// the copies bring no terminator, so name and password must be shorter than their fields.
void logsOnWith(std::string_view name, std::string_view password, int result, int code) {
    tdKVXLOGON request{};
    std::memcpy(request.name, name.data(), name.size());
    std::memcpy(request.password, password.data(), password.size());
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXUserAuthenticate(&request, &status), result)
        << name << " " << status.code << "/" << status.reason;
    EXPECT_EQ(status.code, code);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, InstallationCases,
    ::testing::Values(
        InstallCase{"created_primary", [](BlockBuilder&, const Records&, FakeEnterprise&) {}, 1, 0,
                    [](Installation& t) {
                        auto& k = static_cast<InstallationCases&>(t);
                        // The block says "Owner" and the lookup uses "OWNER": user names are
                        // stored in capitals, while the logon below accepts the mixed form.
                        CKVXUSER owner = k.user("OWNER");
                        EXPECT_EQ(owner.UserClass.Get(), kPrimaryUserClass);
                        EXPECT_EQ(owner.Rights.Get(), 0xFFu);
                        EXPECT_EQ(owner.MustChange.Get(), 0);
                        EXPECT_EQ(owner.Disabled.Get(), 0);
                        // Follows the block's enterprise word, which is 0 by default; the
                        // enterprise_flag case expects 1.
                        EXPECT_EQ(k.kernel().Config.FlagWord9.Get(), 0);
                        // The guest exists, disabled; the internal user has
                        // no audit of its own.
                        CKVXUSER guest = k.user("GUEST");
                        EXPECT_EQ(guest.Disabled.Get(), 1);
                        // The guest's key is generated with the block's key size, 400 by default.
                        EXPECT_EQ(PublicKeyBits(guest), 400u);
                        EXPECT_FALSE(k.stored("KVX_CONSOLE"));
                        logsOnWith("Owner", "Install-1", 1, 0);
                    }},
        InstallCase{
            "empty_password",
            [](BlockBuilder& b, const Records&, FakeEnterprise&) { b.text(install::kPassword, ""); }, 1, 0,
            [](Installation& t) {
                auto& k = static_cast<InstallationCases&>(t);
                // An empty password field is accepted, but the user must change the password at
                // the first logon. Until then the user's own name serves as the password, which is
                // why the logon below ends in kPwChange and not in a plain failure.
                EXPECT_EQ(k.user("OWNER").MustChange.Get(), 1);
                // Nobody unseals the kernel user by an empty password.
                CKVXUSER kernelUser = k.user("KVX_KERNEL");
                // The guesses are the empty text, the name of the primary user and the builder's
                // default password. Each is digested with the kernel user's own data before the
                // unsealing, which must throw a nonzero code.
                for (const char* guess : {"", "owner", "Install-1"}) {
                    CKVXPASSWORD p;
                    p.Set(guess);
                    PasswordDigest(p, kernelUser, kernelUser.PasswordDigest);
                    EXPECT_NE(thrown([&] { UnsealByPassword(k.kernel(), kernelUser); }).first, 0) << guess;
                }
                logsOnWith("Owner", "owner", 0, kPwChange);
            }},
        InstallCase{"enterprise_flag",
                    [](BlockBuilder& b, const Records&, FakeEnterprise&) { b.word(install::kEnterprise, 1); },
                    1, 0,
                    [](Installation& t) {
                        auto& k = static_cast<InstallationCases&>(t);
                        EXPECT_EQ(k.kernel().Config.FlagWord9.Get(), 1);
                        EXPECT_EQ(k.user("OWNER").MustChange.Get(), 1);
                    }},
        InstallCase{"super_import",
                    [](BlockBuilder& b, const Records& r, FakeEnterprise&) {
                        // The import takes two fields, the flag word and the record in its slot.
                        b.word(install::kImportSuper, 1).slot(install::kSuperSlot, r.super);
                    },
                    1, 0,
                    [](Installation& t) {
                        auto& k = static_cast<InstallationCases&>(t);
                        CKVXUSER root = k.user("ROOTA");
                        EXPECT_EQ(root.UserClass.Get(), kSuperUserClass);
                        // These rights come from the imported record; the block's own rights word
                        // is 0xFF and belongs to the primary user.
                        EXPECT_EQ(root.Rights.Get(), 0x7Fu);
                        EXPECT_EQ(root.Origin.Get(), kImportedUserOrigin);
                    }},
        InstallCase{"super_record_of_class_4002",
                    [](BlockBuilder& b, const Records& r, FakeEnterprise&) {
                        b.word(install::kImportSuper, 1).slot(install::kSuperSlot, r.superOfClass4002);
                    },
                    0, kDupSuper, nullptr},
        InstallCase{"imported_primary",
                    [](BlockBuilder& b, const Records& r, FakeEnterprise&) {
                        b.word(install::kImportPrimary, 1).slot(install::kPrimarySlot, r.primary);
                    },
                    1, 0,
                    [](Installation& t) {
                        auto& k = static_cast<InstallationCases&>(t);
                        CKVXUSER chief = k.user("CHIEF");
                        EXPECT_EQ(chief.UserClass.Get(), kPrimaryUserClass);
                        // The imported user keeps the old password but has to change it, so the
                        // logon below gets as far as kPwChange.
                        EXPECT_EQ(chief.MustChange.Get(), 1);
                        // The record was made without rights of its own, so 0xFF shows that the
                        // block's rights word was applied to it.
                        EXPECT_EQ(chief.Rights.Get(), 0xFFu);
                        // The import takes the place of the primary user named in the block, so
                        // the default name must not be stored as well.
                        EXPECT_FALSE(k.stored("OWNER"));
                        logsOnWith("chief", "Chief-1", 0, kPwChange);
                    }},
        InstallCase{
            "imported_primary_without_private_key",
            [](BlockBuilder& b, const Records& r, FakeEnterprise&) {
                b.word(install::kImportPrimary, 1).slot(install::kPrimarySlot, r.primaryWithoutPrivateKey);
            },
            0, kNoPrivate, nullptr},
        InstallCase{"secondary_and_keylist_slots",
                    [](BlockBuilder& b, const Records& r, FakeEnterprise&) {
                        // The third slot names a user already imported: skipped.
                        b.word(install::kSecondaryCount, 3)
                            .slot(install::kSecondarySlots, r.secondaryA)
                            .slot(install::kSecondarySlots + kInstallSlotSize, r.secondaryB)
                            .slot(install::kSecondarySlots + 2 * kInstallSlotSize, r.secondaryA)
                            .word(install::kKeyListCount, 1)
                            .slot(install::kKeyListSlots, r.keyList);
                    },
                    1, 0,
                    [](Installation& t) {
                        // makeRecords gave none of these users a class, so the classes expected
                        // here do not come from a value set there.
                        auto& k = static_cast<InstallationCases&>(t);
                        EXPECT_EQ(k.user("SECA").UserClass.Get(), kSecondaryUserClass);
                        EXPECT_EQ(k.user("SECB").UserClass.Get(), kSecondaryUserClass);
                        EXPECT_EQ(k.user("KEYS").UserClass.Get(), kKeyListUserClass);
                    }},
        InstallCase{
            "six_secondary_users",
            [](BlockBuilder& b, const Records&, FakeEnterprise&) { b.word(install::kSecondaryCount, 6); }, 0,
            kBadArea,
            [](Installation&) {
                // Refused before anything was written.
                EXPECT_FALSE(
                    std::filesystem::exists(win::MachineRoot::current().productDir() / "HVUSER.OSV"));
            }},
        InstallCase{
            "guest_logons",
            [](BlockBuilder& b, const Records&, FakeEnterprise&) { b.word(install::kGuestLogons, 3); }, 1, 0,
            [](Installation& t) {
                auto& k = static_cast<InstallationCases&>(t);
                CKVXUSER guest = k.user("GUEST");
                // A nonzero number of guest logons enables the guest and is stored with the user;
                // with the default of 0 the guest stays disabled, as the created_primary case
                // checks.
                EXPECT_EQ(guest.Disabled.Get(), 0);
                EXPECT_EQ(guest.GuestLogons.Get(), 3);
                logsOnWith("guest", "pomek", 1, 0);
            }},
        InstallCase{"primary_named_as_the_imported_super_user",
                    [](BlockBuilder& b, const Records& r, FakeEnterprise&) {
                        // The names differ in case alone, so the primary user meets a super user
                        // that is already stored when the installation comes to add it.
                        b.word(install::kImportSuper, 1).slot(install::kSuperSlot, r.super);
                        b.text(install::kPrimaryName, "RootA");
                    },
                    1, 0,
                    [](Installation& t) {
                        // The add says 22 and the super user stays as imported.
                        auto& k = static_cast<InstallationCases&>(t);
                        CKVXUSER root = k.user("ROOTA");
                        EXPECT_EQ(root.UserClass.Get(), kSuperUserClass);
                        // The block would give its primary user 0xFF, so 0x7F shows that the
                        // imported record was not overwritten.
                        EXPECT_EQ(root.Rights.Get(), 0x7Fu);
                        EXPECT_EQ(root.Origin.Get(), kImportedUserOrigin);
                    }},
        InstallCase{"primary_named_as_an_internal_user",
                    [](BlockBuilder& b, const Records&, FakeEnterprise&) {
                        b.text(install::kPrimaryName, "KVX_KERNEL");
                    },
                    0, kDuplicate,
                    [](Installation& t) {
                        // Never saved over the kernel user.
                        auto& k = static_cast<InstallationCases&>(t);
                        // Unlike a clash with the imported super user, a clash with an internal
                        // user makes the installation fail.
                        EXPECT_EQ(k.user("KVX_KERNEL").UserClass.Get(), kInternalUserClass);
                    }},
        InstallCase{"guest_password_setting",
                    [](BlockBuilder& b, const Records&, FakeEnterprise&) {
                        // The setting has to exist before the installation creates the guest, and
                        // this function runs before it. The logon count below enables the guest,
                        // without which the password could not be tried.
                        writeSetting(kSettingsKey, "GuestPassword", "Visitor-7");
                        b.word(install::kGuestLogons, 2);
                    },
                    1, 0,
                    [](Installation&) {
                        // With the setting present, the password that works in the guest_logons
                        // case must be refused.
                        logsOnWith("guest", "pomek", 0, kLoginFailure);
                        logsOnWith("guest", "Visitor-7", 1, 0);
                    }},
        InstallCase{"key_size_out_of_range",
                    [](BlockBuilder& b, const Records&, FakeEnterprise&) { b.word(install::kKeySize, 1024); },
                    0, kValidate, nullptr},
        InstallCase{"enterprise_primary_with_keys",
                    [](BlockBuilder& b, const Records& r, FakeEnterprise& e) {
                        // The slot image is widened with zeros to kRecordLimit, the size in which
                        // records are exchanged with the enterprise database.
                        Bytes slot = r.enterprisePrimary;
                        slot.resize(kRecordLimit);
                        e.answer("OWNER", 0, slot);
                        // Differs from the default 0xFF, so the check can tell that the block's
                        // rights were applied to a user whose record came from the enterprise
                        // database.
                        b.word(install::kRights, 0x3F);
                    },
                    1, 0,
                    [](Installation& t) {
                        auto& k = static_cast<InstallationCases&>(t);
                        CKVXUSER owner = k.user("OWNER");
                        EXPECT_EQ(owner.Origin.Get(), kImportedUserOrigin);
                        EXPECT_EQ(owner.Rights.Get(), 0x3Fu);
                        // Still the enterprise user's password, not the installer's.
                        logsOnWith("owner", "Owner-9", 0, kPwChange);
                    }},
        InstallCase{"unwritable_product_folder",
                    [](BlockBuilder& b, const Records&, FakeEnterprise&) {
                        // An ordinary file stands where the block names a folder, so no database
                        // can be created beneath it. The user database belongs in the product
                        // folder and MiniDb in the other one, which the check relies on.
                        const auto file =
                            win::MachineRoot::current().productDir().parent_path() / "not-a-folder";
                        std::ofstream(file) << "x";
                        b.folder(install::kProduct, file.string());
                    },
                    0, kFileSys,
                    [](Installation& t) {
                        // The file of the other folder was made all the same.
                        auto& k = static_cast<InstallationCases&>(t);
                        EXPECT_TRUE(std::filesystem::exists(k.kernel().MiniDb->FileName()));
                        EXPECT_FALSE(std::filesystem::exists(k.kernel().UserDb->FileName()));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes 512 and 768 differ from the block's 400, so a key generated by the installation could
// not pass for one of the supplied keys.
TEST_F(Installation, ConsoleAndHolderKeysAreStoredExactly) {
    const Bytes console = opensslPublicKey(512);
    const Bytes holder = opensslPublicKey(768);
    BlockBuilder block;
    // As with the imports, a flag word and the key itself go together; without the flag the user
    // is not created, as the created_primary case checks for the console.
    block.word(install::kCreateConsole, 1).key(install::kConsoleKey, console);
    block.word(install::kCreateHolder, 1).key(install::kHolderKey, holder);
    const auto [result, status] = install(block);
    ASSERT_EQ(result, 1) << status.code << "/" << status.reason;

    struct Row {
        const char* name;
        // Refers to the keys above without copying them, so they must outlive the table.
        const Bytes& der;
        tdKVXUUID id;
        const char* description;
    } rows[] = {
        {"KVX_CONSOLE", console, consoleUserIdentifier(),
         "Keeps track of user information for the main console"},
        {"KVX_OTP", holder, otpUserIdentifier(), "Holder for the one time password"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKVXUSER u = user(row.name);
        const CKVXBuffer& key = u.PublicKey.GetBytes();
        EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + key.GetLength()), row.der);
        // Compares the first 16 bytes of the stored identifier, the length of the fixed one.
        EXPECT_EQ(std::memcmp(u.Id.Id(), row.id.id, 16), 0);
        EXPECT_EQ(u.Description.Get(), row.description);
        EXPECT_EQ(u.UserClass.Get(), kInternalUserClass);
        EXPECT_EQ(u.Disabled.Get(), 1);
        EXPECT_EQ(u.Loggable.Get(), 0);
    }
    // The running kernel must know both users at once, without a restart.
    EXPECT_EQ(kernel().ConsoleUserLoaded, 1);
    EXPECT_EQ(kernel().OtpUserLoaded, 1);
    expectEveryRecordVerifies();
}

TEST_F(Installation, ConfigurationMessagesAndDirectoriesAreStored) {
    BlockBuilder block;
    block.word(install::kMinLength, 7).word(install::kMixedCase, 1).word(install::kCaseSensitive, 1);
    // Folders without their trailing '/' get one.
    block.folder(install::kRoot, win::MachineRoot::current().databaseDir().string());
    ASSERT_EQ(install(block).first, 1);

    // The folder was given without a trailing '/', and the stored setting must have one.
    EXPECT_EQ(readSetting(kSettingsKey, "Root", ""),
              win::MachineRoot::current().databaseDir().string() + "/");
    // Reads record 1 back from the database into a new object, so the values compared are the
    // stored ones and not the kernel's copy in memory.
    CKVXWSConfig stored;
    stored.RecordNumber = 1;
    tdKVXVALIDATE status{};
    ASSERT_EQ(kernel().ConfigDb->GetRecord(stored, &status, 1), 1);
    EXPECT_EQ(stored.MinLength.Get(), 7);
    EXPECT_EQ(stored.MixedCase.Get(), 1);
    EXPECT_EQ(stored.CaseSensitive.Get(), 1);
    // Comes from the builder's default key size, which this test leaves unchanged.
    EXPECT_EQ(stored.KeySizeNew.Get(), 400);
    EXPECT_EQ(stored.ConsolePath.Get(), "/console/databases");
    for (int i = 0; i < 6; ++i) {
        std::string text;
        // The six message fields are stored under the numbers 1001 to 1006, so i = 5 reads text
        // 1006 and expects "Message 1006".
        kernel().ConfigDb->GetText(text, static_cast<std::uint16_t>(1001 + i));
        EXPECT_EQ(text, "Message " + std::to_string(1001 + i));
    }
}

TEST_F(Installation, SecondInstallationNeedsTheUninstallRight) {
    BlockBuilder block;
    ASSERT_EQ(install(block).first, 1);
    // A copy from before the refused attempt; comparing it afterwards shows that the refusal left
    // the user file untouched byte for byte.
    const Bytes users = fileBytes(kernel().UserDb->FileName());
    // The installation left the kernel user current, without rights.
    const auto [result, status] = install(block);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status.code, kNoRights);
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), users);

    logsOnWith("owner", "Install-1", 1, 0);
    // Changes the current user in memory and not the stored record, after the logon has made the
    // owner current. Set replaces the whole rights word, so this right by itself is enough to
    // install again with the same block.
    kernel().CurrentUser.Rights.Set(kRightUninstall);
    EXPECT_EQ(install(block).first, 1);
}

TEST_F(Installation, ReportPrimaryLoadsNothingWhenNotAsked) {
    FakeEnterprise enterprise;
    BlockBuilder block;
    ASSERT_EQ(install(block).first, 1);
    // Without the enterprise flag the report has nothing to do: it returns 0 and must not write to
    // the enterprise database, which the call log confirms.
    ASSERT_EQ(kernel().Config.FlagWord9.Get(), 0);
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXReportPrimary(&status), 0);
    EXPECT_EQ(enterprise.calls().find("write"), std::string::npos);
}

TEST_F(Installation, ReportedPrimaryEqualsTheFullExport) {
    FakeEnterprise enterprise;
    BlockBuilder block;
    // Turns reporting on, and also marks the owner's password for change, which is why the logon
    // below is answered with kPwChange.
    block.word(install::kEnterprise, 1);
    ASSERT_EQ(install(block).first, 1);
    // The installation reported the primary user already.
    EXPECT_NE(enterprise.calls().find("write"), std::string::npos);

    logsOnWith("owner", "Install-1", 0, kPwChange);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXReportPrimary(&status), 1) << status.code;
    tdKVXUSERTRANSFER request;
    // Zeroing first ends the name, since the copy brings five letters and no terminator.
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.name, "OWNER", 5);
    request.fullRecord = 1;
    Bytes exported(kRecordLimit);
    ASSERT_EQ(KVXUserExport(&request, exported.data(), kRecordLimit, &status), 1);
    // Compares whole buffers of kRecordLimit bytes, so the reported record must match the export
    // in its unused tail as well as in its content.
    EXPECT_EQ(enterprise.reported(), exported);

    // From here on the enterprise database turns reports down, and the same call that succeeded
    // above must now return 0.
    enterprise.refuseReports();
    EXPECT_EQ(KVXReportPrimary(&status), 0);
}

TEST_F(Installation, ReportOfAPrimaryUserWithABadSignatureFails) {
    FakeEnterprise enterprise;
    BlockBuilder block;
    block.word(install::kEnterprise, 1);
    ASSERT_EQ(install(block).first, 1);
    // Damage one byte of the primary user's signed part.
    const std::string path = kernel().UserDb->FileName();
    // The file is changed behind the running kernel, so the failure expected below requires the
    // report to read the stored record and check its signature, not send a copy kept in memory.
    Bytes file = fileBytes(path);
    const std::string name = "OWNER";
    const auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
    ASSERT_NE(at, file.end());
    const std::size_t offset = static_cast<std::size_t>(at - file.begin()) + 150;
    // The XOR with 0x55 changes the byte whatever its value: 0x00 becomes 0x55 and 0xFF becomes
    // 0xAA.
    patchFile(path, offset, Bytes{std::uint8_t(file[offset] ^ 0x55)});

    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXReportPrimary(&status), 0);
    EXPECT_EQ(status.code, kBadSignature);
}

TEST_F(Installation, NameAndIdentifierLookups) {
    BlockBuilder block;
    ASSERT_EQ(install(block).first, 1);
    std::array<std::uint8_t, 20> id{};
    // Looks the name up to get the identifier and then goes back from the identifier to the name,
    // so the two lookups are checked against each other.
    UuidByName(kernel(), "OWNER", id);
    std::string name;
    UserNameById(kernel(), id.data(), name);
    EXPECT_EQ(name, "OWNER");
    // Filled with a nonzero pattern first, so the zeros expected afterwards show that a failed
    // lookup clears the caller's identifier instead of leaving the old one.
    id.fill(0x77);
    EXPECT_EQ(thrown([&] { UuidByName(kernel(), "NOBODY", id); }).first, kNotFound);
    EXPECT_EQ(id, (std::array<std::uint8_t, 20>{}));
}

}  // namespace
}  // namespace osv::kvx::testing

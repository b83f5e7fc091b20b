// CKVXSecureFile on real labels, with a real osvskd: what each operation
// gives for each kind of file, that a file always ends whole (old or new),
// and that no override or temporary is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/attributes.h"
#include "platform/win/byte_order.h"
#include "platform/win/clock.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/recover_interrupted_files.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/tests/support/kill_loop_files.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/recording_file_io.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A label handle with its object, made for the current user.
class Handle {
  public:
    Handle() {
        tdKVXVALIDATE st{};
        EXPECT_EQ(KVXLabelConstructor(&h, &st), 1);
        EXPECT_EQ(KVXLabelNew(&h, &st), 1) << st.code << "/" << st.reason;
    }
    ~Handle() {
        tdKVXVALIDATE st{};
        KVXLabelDestructor(&h, &st);
    }
    tdKVXFILE* get() { return &h; }
    CKVXLABEL& label() { return *h.label; }

  private:
    tdKVXFILE h{};
};

std::uint16_t cancelAtOnce(tagCryptProgress*) {
    return 2;
}

class SecureFileTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        fs::create_directory(folder);
        service = std::make_unique<osv::driver::testing::ServiceProcess>();
    }
    void TearDown() override {
        EXPECT_TRUE(osv::driver::ControlClient().status().overrides.empty()) << "an override was left";
        for (const std::string& n : namesIn(folder)) EXPECT_FALSE(isTemporaryName(n)) << n;
        service.reset();
    }

    // The file at `name` in the folder encrypted under a new label of the
    // current user with this method: the result code.
    int encrypt(const fs::path& p, std::uint16_t method = 1012, bool autoEncrypt = true) {
        Handle label;
        tdKVXVALIDATE st{};
        EXPECT_EQ(KVXLabelSetEncryption(label.get(), method, &st), 1);
        EXPECT_EQ(KVXLabelSetAutoEncrypt(label.get(), autoEncrypt ? 1 : 0, &st), 1);
        CKVXSecureFile file;
        tdKVXVALIDATE status{};
        const int ok = file.Encrypt(p.c_str(), label.get(), nullptr, nullptr, &status);
        EXPECT_EQ(ok, status.code == 1 ? 1 : 0);
        return status.code;
    }
    int decrypt(const fs::path& p, bool automatic = false) {
        CKVXSecureFile file;
        tdKVXVALIDATE status{};
        char temporary[261] = "x";
        const int ok = automatic ? file.AutoDecrypt(p.c_str(), temporary, &status)
                                 : file.Decrypt(p.c_str(), temporary, &status);
        EXPECT_EQ(ok, status.code == 1 ? 1 : 0);
        if (ok) {
            EXPECT_TRUE(isTemporaryName(namePartOf(temporary))) << temporary;
            EXPECT_FALSE(fs::exists(temporary));
        } else {
            EXPECT_STREQ(temporary, "");
        }
        return status.code;
    }
    int isSecure(const fs::path& p) {
        CKVXSecureFile file;
        tdKVXVALIDATE status{};
        return file.IsFileSecure(p.c_str(), &status);
    }
    std::size_t accessErrors() {
        return static_cast<std::size_t>(std::count_if(ws().audit().begin(), ws().audit().end(),
                                                      [](const AuditEvent& e) { return e.code == 12; }));
    }

    fs::path folder = root_.dir() / "Secret";
    std::unique_ptr<osv::driver::testing::ServiceProcess> service;
};

// Both 40-bit methods, around the 4096-byte chunk: the protected file is the
// label (zeros from part B's end to its length) and the body; it decrypts to
// the plaintext, keeps its mode and write time, and the check functions see
// it for what it is.
TEST_F(SecureFileTest, EncryptsAndDecryptsAroundTheChunk) {
    for (std::uint16_t method : {1012, 1013}) {
        for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                                 std::size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(method) + ", " + std::to_string(size) + " bytes");
            const fs::path p = folder / "report.doc";
            const std::string plain = pattern(size, static_cast<unsigned>(size + method));
            writeFile(p, plain);
            ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
            const timespec times[2] = {{1000000, 0}, {2000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
            EXPECT_EQ(isSecure(p), 0);

            ASSERT_EQ(encrypt(p, method), 1);
            const std::string sealed = readAll(p);
            const auto* b = reinterpret_cast<const std::uint8_t*>(sealed.data());
            const std::uint32_t labelLength = win::loadU32(b);
            const std::size_t partsEnd = label::kHeaderSize + win::loadU16(b + label::kPartALengthAt) +
                                         win::loadU16(b + label::kPartBLengthAt);
            ASSERT_LE(partsEnd, labelLength);
            EXPECT_EQ(labelLength % 1024, 0u);
            EXPECT_TRUE(std::all_of(sealed.begin() + static_cast<std::ptrdiff_t>(partsEnd),
                                    sealed.begin() + labelLength, [](char c) { return c == 0; }));
            // RC4 keeps the size; DES-CBC adds its known block and padding.
            const std::size_t body = sealed.size() - labelLength;
            const std::size_t expectedBody = method == 1012 ? size : 8 + (size / 8 + 1) * 8;
            EXPECT_EQ(body, expectedBody);
            EXPECT_EQ(win::loadU16(b + label::kMethodAt), method);
            EXPECT_EQ(isSecure(p), 1);
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_mtim.tv_sec, 2000000);

            ASSERT_EQ(decrypt(p), 1);
            EXPECT_EQ(readAll(p), plain);
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 2000000);
        }
    }
}

// What each kind of file gives; none of them is changed.
TEST_F(SecureFileTest, FilesThatAreRefused) {
    const fs::path empty = folder / "empty.txt";
    writeFile(empty, "");
    const fs::path target = root_.dir() / "target.txt";
    writeFile(target, "through a link");
    fs::create_symlink(target, folder / "link.txt");
    // A self-decrypting executable: the image ends at (2 - 1) * 512 + 16 =
    // 528, the marker follows 30 bytes later.
    std::string exe(700, '\x90');
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[2] = 16;
    exe[3] = 0;
    exe[4] = 2;
    exe[5] = 0;
    exe.replace(528 + 30, 8, "CBLOMVAR");
    const fs::path sde = folder / "self.exe";
    writeFile(sde, exe);
    const fs::path longPath = folder / std::string(254 - folder.string().size(), 'n');
    writeFile(longPath, "long");

    struct Case {
        const char* name;
        fs::path path;
        int code;
    };
    const Case cases[] = {
        {"empty", empty, 8},
        {"device name", folder / "CON", 4},
        {"device name in lower case", folder / "nul", 4},
        {"missing", folder / "missing.txt", 4},
        {"symbolic link", folder / "link.txt", 4},
        {"folder", folder, 4},
        {"self-decrypting executable", sde, 13},
        {"path over 255 bytes", fs::path(longPath.string() + "x"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encrypt(c.path), c.code);
    }
    EXPECT_EQ(readAll(empty), "");
    EXPECT_EQ(readAll(sde), exe);
    EXPECT_EQ(readAll(target), "through a link");
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(isSecure(sde), 1);
    EXPECT_EQ(encrypt(longPath), 1) << "255 bytes is allowed";
    EXPECT_EQ(CKVXSecureFile::FileIsDevice("/x/EMMXXXX0"), 1);
    EXPECT_EQ(CKVXSecureFile::FileIsDevice("/x/CON.TXT"), 0);
}

// A user not in the label: 5 and one audit record from Decrypt and from
// AccessOK; AutoDecrypt of a label without auto-encrypt is 12 while Decrypt
// opens it; a plain file may be opened, but not decrypted.
TEST_F(SecureFileTest, MembershipAndTheAutoEncryptFlag) {
    const fs::path p = folder / "alice.doc";
    writeFile(p, "Alice's words");
    ASSERT_EQ(encrypt(p, 1012, false), 1);
    const std::string sealed = readAll(p);

    become("BOB", kBobKeys);
    const std::size_t before = accessErrors();
    EXPECT_EQ(decrypt(p), 5);
    EXPECT_EQ(accessErrors(), before + 1);
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    EXPECT_EQ(file.AccessOK(p.c_str(), &status), 0);
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(accessErrors(), before + 2);
    EXPECT_EQ(readAll(p), sealed);

    become("ALICE", kAliceKeys);
    EXPECT_EQ(file.AccessOK(p.c_str(), &status), 1);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(decrypt(p, true), 12);
    EXPECT_EQ(readAll(p), sealed);
    EXPECT_EQ(decrypt(p), 1);
    EXPECT_EQ(readAll(p), "Alice's words");

    EXPECT_EQ(file.AccessOK(p.c_str(), &status), 1);
    EXPECT_EQ(status.code, 6);
    EXPECT_EQ(decrypt(p), 6);
    EXPECT_EQ(accessErrors(), before + 2);
}

// A cancel on the first chunk, either way: content, mode, times and
// attributes as they were, no temporary.
TEST_F(SecureFileTest, ACancelLeavesTheFileAsItWas) {
    const fs::path p = folder / "big.doc";
    writeFile(p, pattern(100000, 3));
    win::setFileAttributes(p.string(), win::kAttributeHidden | win::kAttributeArchive);
    auto snapshot = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return std::make_tuple(readAll(p), st.st_ino, st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                               win::getFileAttributes(p.string()));
    };
    for (int round = 0; round < 2; ++round) {
        const auto before = snapshot();
        tagCryptProgress progress{7, 8, 0, 0};
        tdKVXVALIDATE status{};
        CKVXSecureFile file;
        if (round == 0) {
            Handle label;
            EXPECT_EQ(file.Encrypt(p.c_str(), label.get(), &cancelAtOnce, &progress, &status), 0);
        } else {
            EXPECT_EQ(file.Decrypt(p.c_str(), &cancelAtOnce, &progress, &status), 0);
        }
        EXPECT_EQ(status.code, 2);
        // The block is packed: its fields are copied out, never bound.
        const int user1 = progress.user1;
        const int user2 = progress.user2;
        const int done = progress.done;
        EXPECT_EQ(user1, 7);
        EXPECT_EQ(user2, 8);
        EXPECT_GT(done, 0);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"big.doc"});
        if (round == 0) {
            ASSERT_EQ(encrypt(p), 1);
        }
    }
}

// Progress reports the file's size as the total and what is done after each
// chunk; decryption counts on from the label's length.
TEST_F(SecureFileTest, ProgressCountsChunks) {
    const fs::path p = folder / "count.doc";
    writeFile(p, pattern(3 * 4096 + 5, 4));
    static std::vector<std::pair<int, int>> seen;
    seen.clear();
    auto record = [](tagCryptProgress* pr) -> std::uint16_t {
        seen.emplace_back(int{pr->total}, int{pr->done});
        return 1;
    };
    tagCryptProgress progress{};
    tdKVXVALIDATE status{};
    CKVXSecureFile file;
    Handle label;
    ASSERT_EQ(file.Encrypt(p.c_str(), label.get(), record, &progress, &status), 1);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{
                        {12293, 4096}, {12293, 8192}, {12293, 12288}, {12293, 12293}}));
    const int sealedSize = static_cast<int>(fs::file_size(p));
    const int labelLength = sealedSize - 12293;
    seen.clear();
    ASSERT_EQ(file.Decrypt(p.c_str(), record, &progress, &status), 1);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front(), std::make_pair(sealedSize, labelLength + 4096));
    EXPECT_EQ(seen.back(), std::make_pair(sealedSize, sealedSize));
}

// A file whose signer was deleted from the user database is still opened by
// a user in its list; one whose signer is unknown (forged) is not.
TEST_F(SecureFileTest, ADeletedSignersFileStillOpens) {
    const fs::path p = folder / "ghost.doc";
    writeFile(p, "signed by a ghost");
    ASSERT_EQ(encrypt(p), 1);
    // GHOST re-signs the label in place (same length), as its last writer.
    std::string sealed = readAll(p);
    {
        CKVXLABEL label;
        label.Read(kernel(), p.string());
        ws().ws().becomeUser("GHOST", 5);
        const Bytes image = label.WriteToBuffer(kernel());
        ASSERT_EQ(image.size(), label.LabelLength);
        sealed.replace(0, image.size(), reinterpret_cast<const char*>(image.data()), image.size());
        writeFile(p, sealed);
        become("ALICE", kAliceKeys);
    }
    EXPECT_EQ(decrypt(p), 6) << "an unknown signer is a forgery";
    EXPECT_EQ(isSecure(p), 1) << "still a protected file";
    EXPECT_EQ(readAll(p), sealed);

    CKVXUSER ghost;
    ghost.Name.Set("GHOST");
    ghost.Id.Set(uuidOf("GHOST"));
    kernel().DeletedList.Add(ghost);
    EXPECT_EQ(decrypt(p), 1);
    EXPECT_EQ(readAll(p), "signed by a ghost");
}

// ModifyLabel changes key and members in one pass; ReplaceLabel changes the
// label only, and only for a member and a label of the body's offset.
TEST_F(SecureFileTest, ModifyAndReplaceTheLabel) {
    const fs::path p = folder / "shared.doc";
    const std::string plain = pattern(10000, 9);
    writeFile(p, plain);
    ASSERT_EQ(encrypt(p, 1013), 1);

    Handle widened;
    tdKVXVALIDATE st{};
    ASSERT_EQ(KVXLabelUserAdd(widened.get(), "BOB", &st), 1);
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    ASSERT_EQ(file.ModifyLabel(p.c_str(), widened.get(), nullptr, nullptr, &status), 1);
    EXPECT_EQ(win::loadU16(reinterpret_cast<const std::uint8_t*>(readAll(p).data()) + label::kMethodAt),
              1012);
    become("BOB", kBobKeys);
    ASSERT_EQ(decrypt(p), 1);
    EXPECT_EQ(readAll(p), plain);
    ASSERT_EQ(encrypt(p), 1);  // BOB's file now, ALICE not in it

    become("ALICE", kAliceKeys);
    const std::string sealed = readAll(p);
    Handle mine;
    EXPECT_EQ(file.ReplaceLabel(p.c_str(), mine.get(), &status), 0);
    EXPECT_EQ(status.code, 5) << "ALICE is not in BOB's label";
    EXPECT_EQ(file.ModifyLabel(p.c_str(), mine.get(), nullptr, nullptr, &status), 0);
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(readAll(p), sealed);

    ASSERT_EQ(KVXLabelUserAdd(mine.get(), "BOB", &st), 1);
    become("BOB", kBobKeys);
    CKVXLABEL current;
    current.Read(kernel(), p.string());
    mine.label().LabelLength = current.LabelLength + 1024;
    EXPECT_EQ(file.ReplaceLabel(p.c_str(), mine.get(), &status), 0);
    EXPECT_EQ(status.code, 2) << "a label longer than the body's offset";
    EXPECT_EQ(readAll(p), sealed);

    // The same label handed from BOB to CAROL: the body is unchanged.
    tdKVXFILE same{};
    same.label = &current;
    same.fileHandle = -1;
    ASSERT_EQ(KVXLabelUserAdd(&same, "CAROL", &st), 1);
    ASSERT_EQ(KVXLabelUserDelete(&same, "BOB", &st), 1);
    ASSERT_EQ(file.ReplaceLabel(p.c_str(), &same, &status), 1) << status.code;
    const std::string replaced = readAll(p);
    EXPECT_EQ(replaced.substr(current.LabelLength), sealed.substr(current.LabelLength));
    become("CAROL", kCarolKeys);
    ASSERT_EQ(decrypt(p), 1);
    EXPECT_EQ(readAll(p), plain);
    same.label = nullptr;
}

// Every method whose label no reader opens, through every method that puts a
// caller's label on a file: refused with 2 (reason 37) before the file is
// touched, so the plaintext, or the protected file, is still there and opens.
TEST_F(SecureFileTest, ALabelNoReaderOpensIsRefused) {
    struct Operation {
        const char* name;
        bool startsProtected;
        int (*run)(CKVXSecureFile&, const char*, tdKVXFILE*, tdKVXVALIDATE*);
    };
    const Operation operations[] = {
        {"Encrypt", false,
         [](CKVXSecureFile& f, const char* p, tdKVXFILE* l, tdKVXVALIDATE* s) {
             return f.Encrypt(p, l, nullptr, nullptr, s);
         }},
        {"ModifyLabel", true,
         [](CKVXSecureFile& f, const char* p, tdKVXFILE* l, tdKVXVALIDATE* s) {
             return f.ModifyLabel(p, l, nullptr, nullptr, s);
         }},
        {"ReplaceLabel", true,
         [](CKVXSecureFile& f, const char* p, tdKVXFILE* l, tdKVXVALIDATE* s) {
             return f.ReplaceLabel(p, l, s);
         }},
    };
    const fs::path p = folder / "plans.doc";
    const std::string plain = pattern(9000, 4);
    for (const Operation& op : operations) {
        for (std::uint16_t method : {1000, 1001, 1002, 1005, 1006, 1008, 1014}) {
            SCOPED_TRACE(std::string(op.name) + " under " + std::to_string(method));
            writeFile(p, plain);
            if (op.startsProtected) {
                ASSERT_EQ(encrypt(p, 1013), 1);
            }
            const std::string before = readAll(p);
            Handle label;
            tdKVXVALIDATE st{};
            ASSERT_EQ(KVXLabelSetEncryption(label.get(), method, &st), 1);
            if (op.startsProtected) {
                // A label the file could otherwise take in place.
                CKVXLABEL current;
                current.Read(kernel(), p.string());
                label.label().LabelLength = current.LabelLength;
            }
            CKVXSecureFile file;
            tdKVXVALIDATE status{};
            EXPECT_EQ(op.run(file, p.c_str(), label.get(), &status), 0);
            EXPECT_EQ(status.code, 2);
            EXPECT_EQ(status.reason, 37);
            EXPECT_EQ(readAll(p), before);
            if (op.startsProtected) {
                EXPECT_EQ(decrypt(p), 1);
                EXPECT_EQ(readAll(p), plain);
            }
        }
    }
    // Resetting the key clears the flag: the label is usable again.
    writeFile(p, plain);
    Handle label;
    tdKVXVALIDATE st{};
    ASSERT_EQ(KVXLabelSetEncryption(label.get(), 1002, &st), 1);
    ASSERT_EQ(KVXLabelResetKey(label.get(), &st), 1);
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    EXPECT_EQ(file.Encrypt(p.c_str(), label.get(), nullptr, nullptr, &status), 1) << status.code;
    EXPECT_EQ(decrypt(p), 1);
    EXPECT_EQ(readAll(p), plain);
}

}  // namespace
}  // namespace osv::kvx::testing

namespace osv::kvx::testing {
namespace {

// The folder's rule, written as the rule file the default reader takes.
void writeRule(CKVXKernel& kernel, const fs::path& folder, std::uint16_t type, bool withCurrentUser = true) {
    CKVXLABEL rule;
    rule.New(kernel);
    if (!withCurrentUser) rule.AccessList.RemoveUser(kernel.CurrentUser.Id.Get());
    if (type != label::kTypeKeyed) rule.SetType(kernel, type);
    const Bytes image = rule.WriteToBuffer(kernel);
    std::ofstream(folder / "~ Files in this folder are automatically encrypted and decrypted.acl",
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The key block a protected file gives its reader.
Bytes keysOf(CKVXKernel& kernel, const fs::path& p) {
    CKVXLABEL label;
    label.Read(kernel, p.string());
    tdKVXLABELKEYS keys{};
    label.GetKeys(kernel, keys);
    return Bytes(reinterpret_cast<const std::uint8_t*>(&keys),
                 reinterpret_cast<const std::uint8_t*>(&keys) + 32);
}

// Under a folder rule every file gets its own key and IV, whichever type the
// rule was stored with: two files under one RC4 key would XOR to the XOR of
// their plaintexts. A rule that does not list the current user gets him
// added; a folder without a rule is 0 with status 1201.
TEST_F(SecureFileTest, EveryFileUnderARuleHasItsOwnKey) {
    for (std::uint16_t type : {label::kTypeKeyed, label::kTypeBuilding}) {
        SCOPED_TRACE(type);
        writeRule(kernel(), folder, type);
        const fs::path a = folder / "a.doc";
        const fs::path b = folder / "b.doc";
        writeFile(a, std::string(5000, 'a'));
        writeFile(b, std::string(5000, 'b'));
        CKVXSecureFile file;
        tdKVXVALIDATE status{};
        ASSERT_EQ(file.Encrypt(a.c_str(), &status), 1) << status.code;
        ASSERT_EQ(file.AutoEncrypt(b.c_str(), &status), 1) << status.code;
        EXPECT_NE(keysOf(kernel(), a), keysOf(kernel(), b));
        const std::string sa = readAll(a);
        const std::string sb = readAll(b);
        const std::size_t bodyAt = win::loadU32(reinterpret_cast<const std::uint8_t*>(sa.data()));
        std::size_t same = 0;
        for (std::size_t i = bodyAt; i < sa.size(); ++i) same += ((sa[i] ^ sb[i]) == ('a' ^ 'b'));
        EXPECT_LT(same, 100u) << "the two bodies share a keystream";
        ASSERT_EQ(decrypt(a), 1);
        ASSERT_EQ(decrypt(b), 1);
        EXPECT_EQ(readAll(a), std::string(5000, 'a'));
        fs::remove(a);
        fs::remove(b);
    }

    writeRule(kernel(), folder, label::kTypeBuilding, false);
    const fs::path c = folder / "c.doc";
    writeFile(c, "for the rule's users and me");
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    ASSERT_EQ(file.Encrypt(c.c_str(), &status), 1) << status.code;
    EXPECT_EQ(decrypt(c), 1);

    const fs::path elsewhere = root_.dir() / "Open";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "d.doc", "no rule here");
    status.code = 1;  // what a caller's block may hold from before
    EXPECT_EQ(file.Encrypt((elsewhere / "d.doc").c_str(), &status), 0);
    EXPECT_EQ(status.code, 1201);
    status.code = 1;
    EXPECT_EQ(file.ModifyLabel((elsewhere / "d.doc").c_str(), &status), 0);
    EXPECT_EQ(status.code, 1201);
    EXPECT_EQ(readAll(elsewhere / "d.doc"), "no rule here");
}

// The rule overload of ModifyLabel puts the file under the rule in one pass;
// the three-argument Encrypt wipes its second file whatever the outcome.
TEST_F(SecureFileTest, RuleRelabellingAndTheSecondFile) {
    writeRule(kernel(), folder, label::kTypeKeyed);
    const fs::path p = folder / "moved.doc";
    writeFile(p, "came from elsewhere");
    ASSERT_EQ(encrypt(p, 1013), 1);
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    ASSERT_EQ(file.ModifyLabel(p.c_str(), &status), 1) << status.code;
    EXPECT_EQ(win::loadU16(reinterpret_cast<const std::uint8_t*>(readAll(p).data()) + label::kMethodAt),
              1012);
    ASSERT_EQ(decrypt(p), 1);
    EXPECT_EQ(readAll(p), "came from elsewhere");

    const fs::path copy = root_.dir() / "plain-copy.doc";
    writeFile(copy, "a plain copy");
    ASSERT_EQ(file.Encrypt(p.c_str(), copy.c_str(), &status), 1);
    EXPECT_FALSE(fs::exists(copy));
    writeFile(copy, "a plain copy");
    const fs::path empty = folder / "empty.doc";
    writeFile(empty, "");
    EXPECT_EQ(file.Encrypt(empty.c_str(), copy.c_str(), &status), 0);
    EXPECT_EQ(status.code, 8);
    EXPECT_EQ(readAll(copy), "a plain copy") << "nothing was attempted: kept";
    ASSERT_EQ(decrypt(p), 1);
    {
        RecordingFileIo io;
        io.failCall(1);
        ScopedFileIo scoped(io);
        EXPECT_EQ(file.Encrypt(p.c_str(), copy.c_str(), &status), 0);
    }
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(readAll(p), "came from elsewhere");
    EXPECT_FALSE(fs::exists(copy)) << "wiped also when the encryption fails";
}

// A protected file whose label is damaged after its text is still protected:
// it must not be encrypted a second time.
TEST_F(SecureFileTest, ADamagedProtectedFileIsStillSecure) {
    const fs::path p = folder / "damaged.doc";
    writeFile(p, "body");
    ASSERT_EQ(encrypt(p), 1);
    std::string bytes = readAll(p);
    bytes[label::kHeaderSize + 3] ^= 0x55;  // part A
    writeFile(p, bytes);
    CKVXSecureFile file;
    tdKVXVALIDATE status{};
    EXPECT_EQ(file.IsFileSecure(p.c_str(), &status), 1);
    EXPECT_EQ(status.code, kBadSignature);
    writeFile(p, "plain text, nothing more");
    EXPECT_EQ(file.IsFileSecure(p.c_str(), &status), 0);
    EXPECT_EQ(status.code, kNoLabel);
    EXPECT_EQ(file.IsFileSecure((folder / "CON").c_str(), &status), 0);
    EXPECT_EQ(status.code, 4);
}

}  // namespace
}  // namespace osv::kvx::testing

namespace osv::kvx::testing {
namespace {

// A full disk at each write and sync of an encryption, a decryption and a
// change of label in turn: result 2, the file as it was, no temporary.
TEST_F(SecureFileTest, AFullDiskLeavesTheFileAsItWas) {
    const fs::path p = folder / "full.doc";
    const std::string plain = pattern(20000, 11);
    writeFile(p, plain);
    Handle other;
    tdKVXVALIDATE st{};
    ASSERT_EQ(KVXLabelSetEncryption(other.get(), 1013, &st), 1);
    struct Operation {
        const char* name;
        std::function<int(tdKVXVALIDATE*)> run;
    };
    CKVXSecureFile file;
    const Operation operations[] = {
        {"encrypt",
         [&](tdKVXVALIDATE* s) {
             Handle label;
             return file.Encrypt(p.c_str(), label.get(), nullptr, nullptr, s);
         }},
        {"modify",
         [&](tdKVXVALIDATE* s) { return file.ModifyLabel(p.c_str(), other.get(), nullptr, nullptr, s); }},
        {"decrypt", [&](tdKVXVALIDATE* s) { return file.Decrypt(p.c_str(), nullptr, nullptr, s); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // How many writes and syncs the operation makes; the last two of an
        // encryption overwrite the replaced plaintext after the commit.
        std::size_t calls = 0;
        {
            const std::string before = readAll(p);
            RecordingFileIo counting;
            ScopedFileIo scoped(counting);
            tdKVXVALIDATE s{};
            ASSERT_EQ(op.run(&s), 1) << s.code;
            calls = counting.count();
            writeFile(p, before);
        }
        const std::size_t last = std::string(op.name) == "encrypt" ? calls - 2 : calls;
        const std::string before = readAll(p);
        for (std::size_t n = 1; n <= last; ++n) {
            SCOPED_TRACE(n);
            RecordingFileIo io;
            io.failCall(n);
            ScopedFileIo scoped(io);
            tdKVXVALIDATE s{};
            EXPECT_EQ(op.run(&s), 0);
            EXPECT_EQ(s.code, 2);
            EXPECT_EQ(readAll(p), before);
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{"full.doc"});
        }
        tdKVXVALIDATE s{};
        ASSERT_EQ(op.run(&s), 1);
    }
    EXPECT_EQ(readAll(p), plain);
}

}  // namespace
}  // namespace osv::kvx::testing

namespace osv::kvx::testing {
namespace {

class SecureFileKillLoop : public LabelTest {};

// A child encrypts, decrypts, relabels and replaces labels of several files
// (one read-only) and is killed at a random moment, again and again. After
// every kill each file is its plaintext or a protected file that verifies
// and decrypts to it; after the recovery too, and no temporary is left.
// Tens of runs here; bench/protect-kill-loop runs hundreds (OSV_KILL_RUNS,
// OSV_KILL_SEED to repeat one).
TEST_F(SecureFileKillLoop, EveryFileIsWholeAfterAKill) {
    const auto [runs, seed] = osv::testing::killLoopSettings(20);
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(seed);
    KillLoopFiles loop(root_.dir(), {1, 4095, 4097, 200000}, 100);
    ASSERT_EQ(::chmod(loop.files[1].c_str(), 0444), 0);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        loop.runAndKill({}, gen, std::chrono::milliseconds(120));
        loop.expectWhole();
        recoverInterruptedFiles(loop.folder.string());
        loop.expectWhole();
        for (const std::string& n : namesIn(loop.folder)) EXPECT_FALSE(isTemporaryName(n)) << n;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(loop.protectedSeen, 0) << "the child never got to work before it was killed";
}

}  // namespace
}  // namespace osv::kvx::testing

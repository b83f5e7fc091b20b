/*
 * Builds a kernel over files in the current machine root and fills it with users whose records can
 * be signed and checked. The constructor makes its kernel the process's kernel and creates or
 * opens the databases; the destructor gives that place back. Records are assembled as raw bytes
 * and stored through the databases, which sign with the current user's keys, so becomeUser or
 * installSigner comes before the first direct write. Identifiers derive from names and key pairs
 * from numbers, so separate processes over the same root agree on both.
 */
#include "security-library/kernel/tests/support/test_workstation.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "security-library/core/status.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/kernel/user_record_fields.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes out, so the result outlives the key object it came from; generateKeys depends
// on that, as its key objects end with the function.
Bytes itemOf(CryptoKeyObject key, CryptoInfoType form) {
    void* value = nullptr;
    if (CryptoGetKeyInfo(&value, key, form) != 0) throw std::runtime_error("key has no DER form");
    const auto* item = static_cast<const CryptoByteItem*>(value);
    return Bytes(item->data, item->data + item->len);
}

UserKeys generateKeys() {
    KernelCrypto crypto;
    if (!crypto.SeedRandom()) throw std::runtime_error("no random generator");
    toolkit::KeyObject publicKey, privateKey;
    tdKVXVALIDATE status{};
    if (!crypto.GenerateKeyPair(publicKey.slot(), privateKey.slot(), 512, &status))
        throw std::runtime_error("key generation failed");
    return UserKeys{itemOf(publicKey.get(), KeyInfoPublicBER), itemOf(privateKey.get(), KeyInfoPrivateBER)};
}

}  // namespace

// Looks first in the cache for this directory and number, then for key files, then among the pairs
// this process has already made for another root. If either file is absent, both are written, so a
// pair stays matched. The returned reference remains valid as the cache grows, because std::map
// does not move its elements.
const UserKeys& userKeys(int n) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, UserKeys> cache;
    std::lock_guard lock(mutex);
    const fs::path dir = win::MachineRoot::current().dir() / "keys";
    auto key = std::make_pair(dir.string(), n);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    const fs::path pub = dir / (std::to_string(n) + ".pub.der");
    const fs::path priv = dir / (std::to_string(n) + ".der");
    UserKeys keys;
    if (fs::exists(pub) && fs::exists(priv)) {
        keys = UserKeys{readFile(pub), readFile(priv)};
    } else {
        // Made once per process: a new machine root gets the keys made so far.
        static std::map<int, UserKeys> made;
        if (!made.count(n)) made[n] = generateKeys();
        keys = made[n];
        fs::create_directories(dir);
        writeFile(priv, keys.privateDer);
        writeFile(pub, keys.publicDer);
    }
    return cache.emplace(key, std::move(keys)).first->second;
}

// FNV-1a over the name, run twenty times without resetting the hash. Mixing in the round number i
// and taking the top byte gives one identifier byte per round. The exact characters count, so
// "bob" and "BOB" are hashed as different names.
std::array<std::uint8_t, 20> idOf(std::string_view name) {
    std::array<std::uint8_t, 20> id{};
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < id.size(); ++i) {
        for (char c : name) h = (h ^ std::uint8_t(c)) * 16777619u;
        h = (h ^ std::uint8_t(i)) * 16777619u;
        id[i] = std::uint8_t(h >> 24);
    }
    return id;
}

// Lays out the fixed part, then the key, then the extra bytes. The fill value survives in the
// extra bytes alone: with a 90-byte key and extra = 100, the two area lengths are 90 and 100 and
// the last 100 bytes hold 0x5A. Lengths are stored in 16 bits, so neither area may exceed 65535
// bytes.
Bytes userRecordData(std::string_view name, std::uint16_t userClass, std::span<const std::uint8_t> publicKey,
                     std::size_t extra, std::uint8_t fill) {
    Bytes data(kUserRecordFixedSize + publicKey.size() + extra, fill);
    std::fill_n(data.begin(), kUserRecordFixedSize, 0);
    std::copy(name.begin(), name.end(), data.begin());
    const auto id = idOf(name);
    std::copy(id.begin(), id.end(), data.begin() + kUserRecordIdAt);
    win::storeU16(data.data() + kUserRecordClassAt, userClass);
    win::storeU16(data.data() + 318, 1);
    win::storeU16(data.data() + kUserRecordAreaLengthsAt, static_cast<std::uint16_t>(publicKey.size()));
    win::storeU16(data.data() + kUserRecordAreaLengthsAt + 2, static_cast<std::uint16_t>(extra));
    std::copy(publicKey.begin(), publicKey.end(), data.begin() + kUserRecordFixedSize);
    return data;
}

Bytes miniRecordData(std::string_view name, std::size_t extra) {
    Bytes data(kMiniRecordFixedSize + extra, 0x33);
    std::fill_n(data.begin(), kMiniRecordFixedSize, 0);
    std::copy(name.begin(), name.end(), data.begin());
    const auto id = idOf(name);
    std::copy(id.begin(), id.end(), data.begin() + kMiniRecordIdAt);
    win::storeU16(data.data() + kMiniRecordAreaLengthsAt, static_cast<std::uint16_t>(extra));
    return data;
}

// The minimum of 30 is where the version field ends (26 + 4). Asking for length 10 with version 3
// gives 30 bytes, a stored length of 30 and filler bytes of 3; the filler is the low byte of the
// version.
Bytes historyBlock(std::string_view name, std::uint32_t version, std::uint32_t length) {
    Bytes block(std::max<std::uint32_t>(length, 30), std::uint8_t(version));
    const auto id = idOf(name);
    std::copy(id.begin(), id.end(), block.begin());
    win::storeU32(block.data() + 22, static_cast<std::uint32_t>(block.size()));
    win::storeU32(block.data() + 26, version);
    return block;
}

std::uint32_t historyVersion(std::span<const std::uint8_t> block) {
    return win::loadU32(block.data() + 26);
}

// The order matters: both directory settings are in place before ReadDirectories, and the database
// objects exist before their files are created or opened.
TestWorkstation::TestWorkstation(bool create) : kernel_(std::make_unique<CKVXKernel>()) {
    kernel_->SetAuditSink(&audit_);
    previous_ = replaceKernel(kernel_.get());
    const auto& root = win::MachineRoot::current();
    kernel_->SetProduct(root.productDir().string() + "/");
    kernel_->SetRoot(root.databaseDir().string() + "/");
    kernel_->ReadDirectories();
    kernel_->OpenSharedBlock();
    if (!kernel_->SeedRandom()) throw std::runtime_error("no random generator");
    kernel_->CreateDatabaseObjects();
    tdKVXVALIDATE status{};
    const int ok = create ? kernel_->CreateDatabaseFiles(&status) : kernel_->OpenDatabases(&status);
    if (!ok) throw std::runtime_error("databases: code " + std::to_string(status.code));
}

// Replacing the kernel is also how the present one is learned. If B was made after A and A goes
// first, the first call returns B's kernel and the second puts it back.
TestWorkstation::~TestWorkstation() {
    // Another workstation made since keeps its place.
    CKVXKernel* now = replaceKernel(previous_);
    if (now != kernel_.get()) replaceKernel(now);
}

// The name must be set beforehand, since the identifier is made from it. The key objects are
// rebuilt last, from the two key values just stored.
void TestWorkstation::giveKeys(CKVXUSER& user, int keys) {
    const UserKeys& k = userKeys(keys);
    user.Id.Set20(idOf(user.Name.Get()).data());
    CKVXBuffer bytes;
    bytes.Set(k.publicDer.data(), static_cast<std::uint16_t>(k.publicDer.size()));
    user.PublicKey.SetBytes(bytes);
    bytes.Set(k.privateDer.data(), static_cast<std::uint16_t>(k.privateDer.size()));
    user.PrivateKey.SetBytes(bytes);
    user.RebuildKeyObjects();
}

void TestWorkstation::becomeUser(std::string_view name, int keys) {
    CKVXUSER& user = kernel_->CurrentUser;
    user.Clear();
    user.Name.Set(name);
    user.Description.Set("Test user " + std::string(name));
    giveKeys(user, keys);
}

// Class and rights are set after becomeUser, which clears the whole user object.
void TestWorkstation::logOn(std::string_view name, int keys, std::uint16_t userClass, std::uint32_t rights) {
    becomeUser(name, keys);
    kernel_->CurrentUser.UserClass.Set(userClass);
    kernel_->CurrentUser.Rights.Set(rights);
    kernel_->LoggedOn = 1;
}

// The identifier is taken from the name as CKVXUSERNAME returns it, not from the caller's
// spelling.
void TestWorkstation::addUser(std::string_view name, int keys, std::uint16_t userClass, std::size_t extra) {
    if (kernel_->CurrentUser.Name.IsEmpty()) becomeUser(name, keys);
    CKVXUSERNAME upper;
    upper.Set(name);
    users().PutUserRecord(userRecordData(upper.Get(), userClass, userKeys(keys).publicDer, extra));
}

// The user is current before its record is stored, so it signs its own record.
void TestWorkstation::installSigner(std::string_view name, int keys) {
    becomeUser(name, keys);
    addUser(name, keys, 4006);
}

std::unique_ptr<TestWorkstation> openExistingWorkstation() {
    auto ws = std::make_unique<TestWorkstation>(false);
    CKVXKernel& k = ws->kernel();
    tdKVXVALIDATE status{};
    k.Config.RecordNumber = 1;
    k.ConfigDb->GetRecord(k.Config, &status, 1);
    return ws;
}

}  // namespace osv::kvx::testing

#pragma once
// A workstation for the kernel's tests and their child program: the
// directory settings pointing into the machine root, the shared block, the
// five databases, and users whose records are signed with real RSA keys.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_instance.h"

namespace osv::kvx::testing {

using Bytes = std::vector<std::uint8_t>;

// A user's RSA key pair (512 bits, exponent 3) as DER: the public key as
// SubjectPublicKeyInfo, the private key as PKCS #8. Keys are made once per
// process and kept in the machine root (keys/<n>.der), so a child program
// signs with the same keys as its parent.
struct UserKeys {
    Bytes publicDer;
    Bytes privateDer;
};
const UserKeys& userKeys(int n);

// A 20-byte identifier made from the name (the same name, the same one).
std::array<std::uint8_t, 20> idOf(std::string_view name);

// The data of a user record: name, identifier and class in the public part,
// the public key as the first area and `extra` bytes of a second area (to
// make records of a chosen size).
Bytes userRecordData(std::string_view name, std::uint16_t userClass, std::span<const std::uint8_t> publicKey,
                     std::size_t extra = 0, std::uint8_t fill = 0x5A);
// The data of a mini record with `extra` bytes of areas.
Bytes miniRecordData(std::string_view name, std::size_t extra = 0);

// A password-history block of `length` bytes (at least 30): the identifier
// made from the name, the length at 22, the version at 26, then filler.
Bytes historyBlock(std::string_view name, std::uint32_t version, std::uint32_t length);
std::uint32_t historyVersion(std::span<const std::uint8_t> block);

// Keeps the audit events a kernel adds.
class RecordingAuditSink : public AuditSink {
  public:
    void Add(const AuditEvent& event) override { events.push_back(event); }
    std::vector<AuditEvent> events;
};

class TestWorkstation {
  public:
    // Points "Product" and "Root" into the machine root, opens the shared
    // block and makes the database objects; creates the five files, or with
    // create false opens the existing ones. Its kernel is the process's
    // kernel (KVXKernel) until another workstation is made or this one goes,
    // and its audit events are kept in audit().
    explicit TestWorkstation(bool create = true);
    ~TestWorkstation();

    CKVXKernel& kernel() { return *kernel_; }
    // Makes this workstation's kernel the process's kernel again.
    void makeCurrent() { osv::kvx::replaceKernel(kernel_.get()); }
    std::vector<AuditEvent>& audit() { return audit_.events; }
    CKVXDBUser& users() { return *kernel_->UserDb; }
    CKVXDBMini& mini() { return *kernel_->MiniDb; }
    CKVXDBConfig& config() { return *kernel_->ConfigDb; }
    CKVXDBHistory& history() { return *kernel_->HistoryDb; }
    CKVXDBDeleteList& deleteList() { return *kernel_->DeleteListDb; }

    // Makes `name` (with key pair n) the current user. Its record is not
    // stored; the logon flag stays as it was.
    void becomeUser(std::string_view name, int keys = 0);
    // becomeUser with a class and rights, and the logon flag set.
    void logOn(std::string_view name, int keys = 0, std::uint16_t userClass = 4003, std::uint32_t rights = 0);
    // A user object of that name with key pair n (public and private key
    // values and objects), identifier idOf(name), dates now.
    static void giveKeys(CKVXUSER& user, int keys);
    // Stores a user record for `name` with key pair n, signed by the current
    // user (or, when nobody is current, by the new user itself).
    void addUser(std::string_view name, int keys = 0, std::uint16_t userClass = 4003, std::size_t extra = 0);
    // Adds the user and makes it current: the usual first step of a test.
    void installSigner(std::string_view name = "KVX_KERNEL", int keys = 0);

  private:
    RecordingAuditSink audit_;
    std::unique_ptr<CKVXKernel> kernel_;
    CKVXKernel* previous_ = nullptr;
};

// Another process of an existing workstation: its files opened and its
// configuration (record 1) read, as a start of the library does.
std::unique_ptr<TestWorkstation> openExistingWorkstation();

}  // namespace osv::kvx::testing

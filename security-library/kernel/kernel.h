#pragma once
// CKVXKernel: the security library's state for one process. This part holds
// what the databases need: the two directory settings, the five database
// objects, the shared current-user block and the current user's identity
// that signs every record. It derives from the kernel crypto services, whose
// two seams it fills: the seed is configuration record 2000, and a user's
// public key comes from the user database's name index.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "security-library/core/date.h"
#include "security-library/kernel/kernel_crypto.h"
#include "security-library/kernel/config_database.h"
#include "security-library/kernel/current_user.h"
#include "security-library/kernel/delete_list_database.h"
#include "security-library/kernel/history_database.h"
#include "security-library/kernel/kernel_seams.h"
#include "security-library/kernel/mini_database.h"
#include "security-library/kernel/shared_user_block.h"
#include "security-library/kernel/user_database.h"

class CKVXKernel : public osv::kvx::KernelCrypto {
  public:
    CKVXKernel();
    ~CKVXKernel();

    // ---- directories and registry settings ------------------------------------
    // Registry values "Root" and "Product".
    std::string RootDir;
    std::string ProductDir;
    // Reads both settings into RootDir and ProductDir.
    void ReadDirectories();

    // Each getter reads its setting into out: the default when the value
    // cannot be read, out unchanged when the key cannot be opened.
    void GetProduct(std::string& out);
    void GetRoot(std::string& out);
    void GetLabelInfo(std::string& out);
    void SetProduct(std::string_view value);
    void SetRoot(std::string_view value);
    void SetLabelInfo(std::string_view value);
    // "ConsoleDB" of the enterprise key; empty when it cannot be read.
    void GetConsoleDbPath(std::string& out);

    // ---- the shared current-user block -------------------------------------
    // Opens "KVXMAP.001", creating it when no process holds it. Without it,
    // reading the shared user reports nobody, writing does nothing and the
    // index names cannot be published.
    void OpenSharedBlock();
    void CloseSharedBlock() { SharedBlockMapping.reset(); }
    // The block; BadArea (7) when there is none.
    osv::kvx::SharedUserBlock& MapSharedBlock();
    // The user the block names into user's name and digest: 1, or 0 when
    // there is no block or it names nobody (user unchanged). A name that
    // does not pass the user-name check throws code 2.
    int ReadSharedUser(osv::kvx::CurrentUserIdentity& user);
    // The user's name and digest into the block (nothing without one); 1.
    int WriteSharedUser(const osv::kvx::CurrentUserIdentity& user);
    std::unique_ptr<osv::kvx::SharedUserBlock> SharedBlockMapping;

    // ---- the five databases ---------------------------------------------------
    std::unique_ptr<CKVXDBUser> UserDb;
    std::unique_ptr<CKVXDBMini> MiniDb;
    std::unique_ptr<CKVXDBConfig> ConfigDb;
    std::unique_ptr<CKVXDBHistory> HistoryDb;
    std::unique_ptr<CKVXDBDeleteList> DeleteListDb;
    CKVXDATE OpenTime;

    // User, mini, configuration, history, delete list.
    void CreateDatabaseObjects();
    // Opens the five in that order; the first that fails ends it: 0 with
    // code 29 in status, the rest stay closed. 1 when all opened.
    int OpenDatabases(tdKVXVALIDATE* status = nullptr);
    // Closes those that are open; 1.
    int CloseDatabases();
    // Configuration first, then user, mini, history, delete list.
    void DeleteDatabaseObjects();
    // Creates the five files (installation). 1, or 0 with the first
    // failure's status.
    int CreateDatabaseFiles(tdKVXVALIDATE* status = nullptr);

    // ---- the current user ---------------------------------------------------------
    osv::kvx::CurrentUserIdentity CurrentUser;
    // Set by a successful logon in this process.
    std::int32_t LoggedOn = 0;

    // ---- record signatures ------------------------------------------------------
    // Fills the signature block at `block` (room bytes there) for the signed
    // part: the current user's name, identifier and description, then the
    // MD5-with-RSA signature made with the current user's private key.
    // Returns the signature's length. Without a current user: code 19.
    std::uint16_t SignRecord(std::span<const std::uint8_t> signedPart, std::uint8_t* block, std::size_t room);
    // Checks a signature with the public key of the named user from the user
    // index: NotFound (10) for an unknown signer, code 3 reason 540 for a
    // signature that does not match.
    void VerifyRecordSignature(std::string_view signer, std::span<const std::uint8_t> signedPart,
                               std::span<const std::uint8_t> signature);

  private:
    osv::kvx::ConfigSeedStore seedStore_;
    osv::kvx::UserIndexKeyDirectory keyDirectory_;
};

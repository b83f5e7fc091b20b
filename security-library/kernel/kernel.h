#pragma once
// CKVXKernel: the security library's state for one process: the workstation
// configuration, the current user (who signs every record) and the three
// internal users, the workstation key, the identification-and-authentication
// flag, the two directory settings, the five database objects, the shared
// current-user block and the deleted-identifier list. It derives from the
// kernel crypto services, whose two seams it fills: the seed is
// configuration record 2000, and a user's public key comes from the user
// database's name index.
//
// One kernel serves the process; the library's exported functions reach it
// through KVXKernel() (kernel_instance.h).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "security-library/core/date.h"
#include "security-library/kernel/audit_sink.h"
#include "security-library/kernel/config_database.h"
#include "security-library/kernel/delete_list_database.h"
#include "security-library/kernel/deleted_list.h"
#include "security-library/kernel/history_database.h"
#include "security-library/kernel/kernel_crypto.h"
#include "security-library/kernel/kernel_seams.h"
#include "security-library/kernel/mini_database.h"
#include "security-library/kernel/shared_user_block.h"
#include "security-library/kernel/user.h"
#include "security-library/kernel/user_database.h"
#include "security-library/kernel/ws_config.h"

class CKVXKernel : public osv::kvx::KernelCrypto {
  public:
    CKVXKernel();
    ~CKVXKernel();

    // ---- configuration and users ------------------------------------------------
    // The workstation configuration as last read or written by this process;
    // the defaults until then.
    CKVXWSConfig Config;
    // The user logged on in this process, with unsealed keys; empty until a
    // logon. Every database record is signed by this user.
    CKVXUSER CurrentUser;
    // The internal users "KVX_KERNEL", "KVX_CONSOLE" and "KVX_OTP".
    CKVXUSER KernelUser;
    CKVXUSER ConsoleUser;
    CKVXUSER OtpUser;
    // The identification-and-authentication flag: set by a successful logon
    // in this process.
    std::int32_t LoggedOn = 0;
    std::int32_t ConsoleUserLoaded = 0;
    std::int32_t OtpUserLoaded = 0;
    // Identifiers of deleted users.
    CKVXDELETELIST DeletedList{*this};
    // The workstation key, unsealed at logon.
    CKVXSYMKEY WorkstationKey;

    // ---- audit ---------------------------------------------------------------------------
    // Adds an audit event through KVXAuditAdd (to the sink instead, when
    // one is set); the result is not needed by any caller.
    void Audit(std::uint16_t code, std::string_view text1 = {}, std::string_view text2 = {},
               std::uint32_t value = 0);
    void SetAuditSink(osv::kvx::AuditSink* sink) { auditSink_ = sink; }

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
    int ReadSharedUser(CKVXUSER& user);
    // The user's name and digest into the block (nothing without one); 1.
    int WriteSharedUser(const CKVXUSER& user);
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

    // ---- record signatures ------------------------------------------------------
    // The record signing helper, the one signing path of every database
    // record: fills the signature block at `block` (room bytes there) for the
    // signed part with the signer's name, identifier and description, then
    // the MD5-with-RSA signature made with the signer's private-key object
    // (at most 4096 bytes). Returns the signature's length. A signer without
    // a name: code 19.
    std::uint16_t SignRecordAs(const CKVXUSER& signer, std::span<const std::uint8_t> signedPart,
                               std::uint8_t* block, std::size_t room);
    // The same signed by the current user.
    std::uint16_t SignRecord(std::span<const std::uint8_t> signedPart, std::uint8_t* block,
                             std::size_t room) {
        return SignRecordAs(CurrentUser, signedPart, block, room);
    }
    // Checks a signature with the public key of the named user from the user
    // index: NotFound (10) for an unknown signer, code 3 reason 540 for a
    // signature that does not match.
    void VerifyRecordSignature(std::string_view signer, std::span<const std::uint8_t> signedPart,
                               std::span<const std::uint8_t> signature);

    // ---- logon ------------------------------------------------------------------------
    // Set by KVXUserAuthenticate when it logs a user on in this process (and
    // names them in the shared block); cleared when this process only takes
    // a user over. The stop of such a process takes its user out of the
    // block again.
    std::int32_t AuthenticatedHere = 0;

    // ---- start and stop ------------------------------------------------------
    // Init completed and Term has not run since.
    std::int32_t Initialised = 0;
    // Init calls not yet matched by a Term.
    std::int16_t StartCount = 0;
    // Set when a record of an older version was converted; read by the
    // logon.
    std::int32_t RecordsConverted = 0;

    // Starts the kernel: the first call (and the first after a stop) reads
    // the directories, joins the shared block, opens the databases, loads
    // the configuration, makes the encoder and the random generator and
    // loads the deleted-identifier list; every call counts one start. 1, or
    // 0 when a database could not be opened (still started) or when the
    // start failed (a CKVXException, an error number or a platform error:
    // nothing of it is kept and nothing is counted). A memory exception
    // passes through, after what was made is released.
    int Init();
    // Counts one stop; the stop that matches the last start saves the
    // random seed as configuration record 2000, closes everything Init made
    // and clears Initialised. The logon flag and the users stay.
    void Term();
    // Whether the start-up logon can run: the database objects, the encoder
    // and the random generator exist.
    bool ReadyForLogon();
    // The installation (KVXCreateNewKernel).
    int CreateNewKernel(const void* block, tdKVXVALIDATE* status);

  private:
    int startOnce();
    void releaseStart() noexcept;

    osv::kvx::AuditSink* auditSink_ = nullptr;
    osv::kvx::ConfigSeedStore seedStore_;
    osv::kvx::UserIndexKeyDirectory keyDirectory_;
};

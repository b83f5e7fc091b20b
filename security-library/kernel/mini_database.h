#pragma once
// CKVXDBMini: HVMINI.OSV in the "Root" folder: a short record per user who
// may log on at the boot lock, which reads the file before the system
// starts, and a fixed block of logon texts and the last user's name.
//
// The file is created 63,000 bytes long (header, fixed block, then the byte
// 0xCD) and never shrinks below that: records are written over the filler.
//
// Fixed block (1892 bytes at file offset 26):
//     0 char[256] string 1502 of the library
//   256 char[256] configuration texts 1001 to 1006, one field each
//  1792 char[100] the last user logged on (text 1007 in user-name form)
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "security-library/kernel/database.h"
#include "security-library/kernel/record_layout.h"

struct KVXMiniFixedBlock {
    std::array<std::uint8_t, 256> title{};
    std::array<std::uint8_t, 256> text1001{};
    std::array<std::uint8_t, 256> text1002{};
    std::array<std::uint8_t, 256> text1003{};
    std::array<std::uint8_t, 256> text1004{};
    std::array<std::uint8_t, 256> text1005{};
    std::array<std::uint8_t, 256> text1006{};
    std::array<std::uint8_t, 100> lastUser{};
};

namespace osv::kvx {

inline constexpr std::array kMiniFixedBlockLayout = {
    layout::field<&KVXMiniFixedBlock::title>("title", 0),
    layout::field<&KVXMiniFixedBlock::text1001>("text 1001", 256),
    layout::field<&KVXMiniFixedBlock::text1002>("text 1002", 512),
    layout::field<&KVXMiniFixedBlock::text1003>("text 1003", 768),
    layout::field<&KVXMiniFixedBlock::text1004>("text 1004", 1024),
    layout::field<&KVXMiniFixedBlock::text1005>("text 1005", 1280),
    layout::field<&KVXMiniFixedBlock::text1006>("text 1006", 1536),
    layout::field<&KVXMiniFixedBlock::lastUser>("last user", 1792),
};
constexpr std::size_t kMiniFixedBlockSize = 1892;
static_assert(layout::contiguousSize(kMiniFixedBlockLayout) == kMiniFixedBlockSize);
constexpr std::size_t kMiniFileSize = 63000;
constexpr std::uint8_t kMiniFiller = 0xCD;
constexpr std::uint32_t kMiniTitleString = 1502;
constexpr std::uint16_t kFirstLogonText = 1001;
constexpr std::uint16_t kLastLogonText = 1006;
constexpr std::uint16_t kLastUserText = 1007;

}  // namespace osv::kvx

class CKVXUSER;

class CKVXDBMini : public CKVXDatabase {
  public:
    explicit CKVXDBMini(CKVXKernel& kernel);
    ~CKVXDBMini() override;

    // Stores the user's mini record, signed by the current user, over the
    // record of that name when there is one. 1, or throws CKVXException.
    int PutMini(const CKVXUSER& user);
    // Builds and signs the user's mini record as PutMini does, storing
    // nothing: throws what PutMini would before it writes (7 when the record
    // does not fit).
    void CheckMini(const CKVXUSER& user);
    // Loads the mini record of the user whose name the object holds into it
    // (10 when there is none; 16 for a bad signature when verify is set; 7
    // for a record that does not hold together). 0 with the status filled on
    // failure.
    int GetMini(CKVXUSER& user, tdKVXVALIDATE* status, int verify);

    // Stores a mini record (data as the user object writes it), signed by
    // the current user, over the user's record when there is one. 1, or
    // throws CKVXException (7 when the data is not exactly what its area
    // lengths say).
    int putMiniRecord(std::span<const std::uint8_t> data);
    // The data of the named user's mini record (10 when there is none; 16
    // for a bad signature when verify is set). 0 with the status filled on
    // failure.
    int getMiniRecord(std::string_view name, osv::kvx::SecureBytes& data, tdKVXVALIDATE* status, int verify);

    // Fills the fixed block again from the configuration database's texts
    // (whatever their signatures say). 1, or 0 when the file cannot be
    // written.
    int RefreshFixedBlock();
    // Stores the name as configuration text 1007, then refreshes the fixed
    // block. 1, or 0 when either step fails.
    int SetLastUser(std::string_view name);

  protected:
    void InitFixedBlock(std::uint8_t* headerBlock) override;
    void RefreshBeforeRewrite() override { RefreshFixedBlock(); }

  public:
    // The in-place rewrite that hands every user of the mini database the
    // workstation key (DistributeWorkstationKey, which stores the user's
    // full record) and writes its mini record back as it is now. All or
    // nothing: when any user fails (code 1) or the rewrite does, the user
    // records already changed are stored back as they were, the kernel's
    // workstation key is what it was, and the mini file is untouched. A
    // file of a version other than 1.0 to 1.7 is left alone (1).
    int RewriteMiniFile(tdKVXVALIDATE* status);

  protected:
    void BeforeClose() override;
    bool MakeIndexEntry(std::span<const std::uint8_t> slot, osv::kvx::IndexEntry& entry) override;
};

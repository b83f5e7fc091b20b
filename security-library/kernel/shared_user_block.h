#pragma once
// The shared block "KVXMAP.001": through it every process of the system
// learns who is logged on (so that a program started later takes the same
// user over without a password) and which shared name indexes of the user
// and mini databases are in force.
//
// Layout (142 bytes):
//   0 char[100] name of the current user, upper case, zero-padded; an empty
//               first byte means nobody is logged on
// 100 16 bytes  the current user's password digest
// 116 char[13]  name of the user database's index mapping, "KVX%05d.USR"
// 129 char[13]  name of the mini database's index mapping, "KVX%05d.MIN"
// A new block is zero but for "KVX00000.USR" and "KVX00000.MIN".
//
// The mapping is 148 bytes: after the layout, at offset 144, a sequence
// word. A writer makes it odd, writes, and makes it even again; a reader
// copies the fields between two equal even readings, so it never sees a new
// name with an old digest. Writers take turns through the same word. A writer
// that dies in the middle leaves it odd; after a second at that odd value the
// first reader or writer to notice takes the change over (a reader ends it,
// making the word even), so the second is waited once.
//
// The block is named shared memory of the platform: readable and writable
// only by the machine root's owner, and gone when the last process closes it.
// It holds a password digest, so copies leave it only in wiped buffers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "platform/win/shared_memory.h"
#include "security-library/kernel/record_layout.h"

struct KVXSharedBlock {
    std::array<std::uint8_t, 100> userName{};
    std::array<std::uint8_t, 16> passwordDigest{};
    std::array<std::uint8_t, 13> userIndexName{};
    std::array<std::uint8_t, 13> miniIndexName{};
};

namespace osv::kvx {

inline constexpr std::array kSharedBlockLayout = {
    layout::field<&KVXSharedBlock::userName>("user name", 0),
    layout::field<&KVXSharedBlock::passwordDigest>("password digest", 100),
    layout::field<&KVXSharedBlock::userIndexName>("user index name", 116),
    layout::field<&KVXSharedBlock::miniIndexName>("mini index name", 129),
};
constexpr std::size_t kSharedBlockSize = 142;
static_assert(layout::contiguousSize(kSharedBlockLayout) == kSharedBlockSize);
constexpr std::size_t kSharedBlockSequenceOffset = 144;
constexpr std::size_t kSharedBlockMappingSize = 148;
constexpr std::string_view kSharedBlockName = "KVXMAP.001";
constexpr std::size_t kPasswordDigestSize = 16;

// Which index name field.
enum class SharedIndex { User, Mini };

class SharedUserBlock {
  public:
    // Opens the block of the current machine root, creating it (with the
    // first index names) when no process holds it. Throws std::system_error.
    static std::unique_ptr<SharedUserBlock> openOrCreate();

    bool created() const { return memory_.created(); }

    // The current user's name and digest; false (and nothing changed) when
    // the block names nobody.
    bool readUser(std::string& name, SecureArray<kPasswordDigestSize>& digest) const;
    // Writes the name (zero-padded; a name of 100 bytes has no terminator)
    // and the digest as one change.
    void writeUser(std::string_view name, const std::uint8_t* digest);
    // Clears the name and the digest as one change when the block names
    // this user; true when it did.
    bool clearUserIfNamed(std::string_view name);

    // The index name in force for the database (up to its first zero).
    std::string indexName(SharedIndex which) const;
    void setIndexName(SharedIndex which, std::string_view name);

    // A consistent copy of the whole block; the digest in it must be wiped by
    // the caller.
    Wiped<KVXSharedBlock> snapshot() const;

  private:
    explicit SharedUserBlock(win::SharedMemory memory) : memory_(std::move(memory)) {}
    template <class Change>
    void change(Change&& apply);
    std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(memory_.data()); }

    win::SharedMemory memory_;
};

}  // namespace osv::kvx

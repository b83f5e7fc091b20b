#pragma once
// The data of the records a user leaves in the databases, written from and
// read into a user object (the prefix, signature block and slot around them
// are database_format.h's):
//
// User record (type 3001): the public record (318 bytes), the full-record
// flag again at 318, twelve area lengths at 320-342, zeros up to 362, then
// the areas back to back: public key, private key under own key, reserved
// area, key check value, own key under password, holder copy, own key under
// kernel key, a spare area (written empty, skipped when read), key copy,
// one-time-password key under public key and for the holder, and last the
// key-provider part (its 72-byte head and n bytes of data, or nothing).
//
// Mini record (type 3002): name (100), identifier (20), case-sensitive, must
// change and disabled words, eight area lengths at 126-140, zeros up to 152,
// then the areas: key check value, workstation key area, kernel key area,
// second key under password and under public key, own key under password,
// holder copy, key copy.
//
// Delete-list record (type 3005, 136 bytes): name, identifier, the user's
// last change date and the time of the deletion.
//
// Records come from files and from other workstations: each reader checks
// that the data's length is exactly what its fixed part announces before it
// uses any field (code 7 otherwise), so nothing is read outside the data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "security-library/kernel/database_format.h"
#include "security-library/kernel/name_index.h"
#include "security-library/kernel/user.h"

namespace osv::kvx {

constexpr std::size_t kUserRecordFullFlagAt = 318;
constexpr std::size_t kUserRecordProviderLengthAt = 342;
constexpr std::size_t kUserRecordRightsAt = 270;
constexpr std::size_t kUserRecordOriginAt = 220;
constexpr std::size_t kUserRecordKeySizeAt = 314;
constexpr std::size_t kUserRecordReservedFlagWordAt = 224;
constexpr std::size_t kMiniRecordCaseSensitiveAt = 120;
constexpr std::size_t kMiniRecordMustChangeAt = 122;
constexpr std::size_t kMiniRecordDisabledAt = 124;
constexpr std::size_t kDeleteListLastChangeAt = 120;
constexpr std::size_t kDeleteListDeletedAt = 128;
// The area lengths of a user record, as their index among the twelve.
enum UserRecordArea : std::size_t {
    kAreaPublicKey = 0,
    kAreaPrivateKeyUnderOwnKey = 1,
    kAreaSpare = 7,
    kAreaKeyProvider = 11,
};

// Code 7 unless `data` is a whole user record: at least its 362-byte fixed
// part and exactly 362 plus its twelve lengths long, with a key-provider part
// that is empty or exactly its 72-byte head and the data it announces.
void checkUserRecordData(std::span<const std::uint8_t> data);
// Code 7 unless `data` is exactly 152 plus its eight lengths long.
void checkMiniRecordData(std::span<const std::uint8_t> data);
// Code 7 unless `data` is exactly 136 bytes long.
void checkDeleteListRecordData(std::span<const std::uint8_t> data);

// The user record data of the user into `out`; returns its length. Code 7
// when it does not fit.
std::size_t WriteUserRecord(const CKVXUSER& user, std::span<std::uint8_t> out);
// The same into a new wiped buffer of exactly the data's length.
SecureBytes WriteUserRecord(const CKVXUSER& user);
// Loads the user from the data (checked as above, then the public record
// through its checks); rebuilds the public-key object, discards the private
// key and its object.
void ReadUserRecord(CKVXUSER& user, std::span<const std::uint8_t> data);

std::size_t WriteMiniRecord(const CKVXUSER& user, std::span<std::uint8_t> out);
SecureBytes WriteMiniRecord(const CKVXUSER& user);
// Loads the name (checked), identifier, the three words (as given) and the
// eight areas.
void ReadMiniRecord(CKVXUSER& user, std::span<const std::uint8_t> data);

// The delete-list record of the user, deleted now.
std::array<std::uint8_t, kDeleteListRecordSize> WriteDeleteListRecord(const CKVXUSER& user);

// The user's entry in the user database's name index: name, identifier and
// public key.
IndexEntry UserIndexEntry(const CKVXUSER& user);

}  // namespace osv::kvx

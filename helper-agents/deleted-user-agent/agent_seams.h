#pragma once
// Everything FENWARIS touches outside itself, so that tests can play each
// part: the security library, the deleted-users table (libhvadb32.so and
// libt32db7.so) and the boxes and cursor the user sees.
#include <cstdint>
#include <optional>
#include <string>

#include "security-library/kvx.h"

namespace osv::helpers {

class KvxSeams {
  public:
    virtual ~KvxSeams() = default;

    virtual bool intlInit() = 0;
    virtual void term() = 0;
    // The configured directory of the enterprise databases; nullopt when the
    // configuration cannot be read.
    virtual std::optional<std::string> enterpriseDirectory() = 0;

    // Each true on success; the record is written back as the library does.
    virtual bool userGetCurrent(tdKVXUSER& user) = 0;
    virtual bool userGet(tdKVXUSER& user) = 0;  // by identifier: the name is empty
    virtual bool userDelete(tdKVXUSER& user) = 0;
    virtual bool addDeleteList(tdKVXUUID& identifier) = 0;
    virtual bool isUuidDeleted(tdKVXUUID& identifier) = 0;
};

class DeletedUsersTableSeams {
  public:
    virtual ~DeletedUsersTableSeams() = default;

    virtual bool open(const std::string& path) = 0;
    // TDBRecordSkip and TDBRecordRead: 0 on success.
    virtual std::int16_t skip(std::int16_t mode) = 0;
    virtual std::int16_t read() = 0;
    // THVDB_KVXToDelUserData into the record buffer; true on success.
    virtual bool convert(std::uint8_t* recordBuffer) = 0;
    virtual void close() = 0;
};

class AgentUiSeams {
  public:
    virtual ~AgentUiSeams() = default;

    virtual void errorBox(const std::string& text, const std::string& caption) = 0;
    virtual void waitCursor(bool on) = 0;
};

}  // namespace osv::helpers

// The exported functions that read users: one user by name or identifier,
// the current user, the number and the names of the users, the last user
// who logged on, and the password check kept for outside callers.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/mini_database.h"
#include "security-library/kernel/user_exports.h"
#include "security-library/kernel/user_record_fields.h"

namespace osv::kvx {
namespace {

// Width in bytes of a name, both in the public record and in the buffer LastUser fills: LastUser
// writes all 100 bytes, however short the name.
constexpr std::size_t kNameField = 100;

void requireLogon(const CKVXKernel& kernel) {
    if (!kernel.LoggedOn) raise(kNoIandA);
}

// Turns a database that is not open into a raised code, so callers can use the reference without a
// null test of their own.
CKVXDBUser& userDatabase(CKVXKernel& kernel) {
    if (!kernel.UserDb) raise(kNotOpen);
    return *kernel.UserDb;
}

}  // namespace

// The record is both question and answer: its name and identifier are copied into a user object
// first, and it is written only after a successful read. A failed lookup therefore leaves the
// caller's record as it was.
int GetUser(CKVXKernel& kernel, tdKVXUSER& record) {
    requireLogon(kernel);
    const auto* in = reinterpret_cast<const std::uint8_t*>(&record);
    CKVXUSER user;
    // The span ends at 100 bytes so that a name without a terminator cannot draw in the
    // description that follows it.
    user.Name.Set(win::readField(std::span<const std::uint8_t>(in, kNameField)));
    user.Id.Set20(in + kUserRecordIdAt);
    tdKVXVALIDATE read{};
    if (!userDatabase(kernel).GetUser(user, &read, 1)) raise(read.code, read.reason);
    user.UserToPublic(record);
    return 1;
}

int GetCurrentUser(CKVXKernel& kernel, tdKVXUSER& record) {
    requireLogon(kernel);
    kernel.CurrentUser.UserToPublic(record);
    return 1;
}

int GetUserCount(CKVXKernel& kernel, std::uint16_t& count) {
    requireLogon(kernel);
    // Counted into a local, so that the caller's count changes only on success.
    std::uint16_t live = 0;
    tdKVXVALIDATE read{};
    if (!userDatabase(kernel).CountLive(live, &read)) raise(read.code, read.reason);
    count = live;
    return 1;
}

// The buffer must have room for count names of 100 bytes, so 3 names need 300. Only the count is
// passed, which leaves the room for the caller to guarantee.
int GetUserNames(CKVXKernel& kernel, char* names, std::uint16_t count) {
    tdKVXVALIDATE read{};
    if (!userDatabase(kernel).GetNames(names, count, &read)) raise(read.code, read.reason);
    return 1;
}

int LastUser(CKVXKernel& kernel, char* name) {
    if (!kernel.ConfigDb) raise(kNotOpen);
    std::string text;
    kernel.ConfigDb->GetText(text, kLastUserText);
    CKVXUSERNAME last;
    last.Set(text);
    const std::string& upper = last.Get();
    std::fill_n(name, kNameField, '\0');
    // A name of 5 bytes is followed by 95 zeros; one that fills all 100 leaves no terminator, so
    // readers must stop at the field's end.
    std::memcpy(name, upper.data(), std::min(upper.size(), kNameField));
    return 1;
}

}  // namespace osv::kvx

using osv::kvx::kernelExport;

extern "C" KVX_API int32_t KVXUserGet(tdKVXUSER* user, tdKVXVALIDATE* status) {
    if (status) status->code = osv::kvx::kOk;
    return kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            // Tested inside the callback so that a null pointer is raised and reported like other
            // failures.
            if (!user) osv::kvx::raise(osv::kvx::kBadArea);
            return osv::kvx::GetUser(kernel, *user);
        },
        osv::kvx::kGuardFileErrors);
}

extern "C" KVX_API int32_t KVXUserGetCurrent(tdKVXUSER* user, tdKVXVALIDATE* status) {
    return kernelExport(status, [&](CKVXKernel& kernel) {
        if (!user) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::GetCurrentUser(kernel, *user);
    });
}

extern "C" KVX_API int32_t KVXUserGetCount(uint16_t* count, tdKVXVALIDATE* status) {
    // Zeroed before the kernel is entered, so that a caller who ignores the result reads 0 after a
    // failure and not an old value.
    if (count) *count = 0;
    return kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            if (!count) osv::kvx::raise(osv::kvx::kBadArea);
            return osv::kvx::GetUserCount(kernel, *count);
        },
        osv::kvx::kGuardFileErrors);
}

extern "C" KVX_API int32_t KVXUserGetList(char* names, uint16_t count, tdKVXVALIDATE* status) {
    return kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            if (!names) osv::kvx::raise(osv::kvx::kBadArea);
            return osv::kvx::GetUserNames(kernel, names, count);
        },
        osv::kvx::kGuardFileErrors);
}

extern "C" KVX_API int32_t KVXUserLastLog(char* name, tdKVXVALIDATE* status) {
    return kernelExport(status, [&](CKVXKernel& kernel) {
        if (!name) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::LastUser(kernel, name);
    });
}

// Kept for outside callers that ask whether a password is valid: it answers
// yes and touches nothing, not even the status block.
extern "C" KVX_API int32_t KVXUserIsPWValid(const char*, tdKVXVALIDATE*) {
    return 1;
}

#pragma once
// Status codes, the library's exception and the guard every exported function
// runs its work in.
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "platform/win/file_error.h"
#include "security-library/kvx.h"

namespace osv::kvx {

// Status codes written into tdKVXVALIDATE::code.
enum StatusCode : std::int16_t {
    kOk = 0,
    kUnknown = 1,
    kValidate = 2,
    kRsa = 3,
    kOdbc = 4,
    kMemory = 5,
    kFileSys = 6,
    kBadArea = 7,
    kBadCount = 8,
    kLoginFailure = 9,
    kNotFound = 10,
    kBadMethod = 11,
    kNoPlainText = 12,
    kNoEncrypt = 13,
    kHashChange = 14,
    kNoLabel = 15,
    kBadSignature = 16,
    kNoArea = 17,
    kNotCurrent = 18,
    kNoIandA = 19,
    kNoRelogon = 20,
    kPasswordReuse = 21,
    kDuplicate = 22,
    kDupSuper = 23,
    kDupPrimary = 24,
    kTooManyDos = 25,
    kNoPrivate = 26,
    kPwChange = 27,
    kUserDisable = 28,
    kNotOpen = 29,
    kNotSigner = 30,
    kNoRights = 31,
    kVersionTooOld = 32,
    kVersionTooNew = 33,
    kHvadb = 34,
    kCreateFirstImported = 35,
    kKeyTooLarge = 36,
    kLabelUs = 37,
    kUserCancelled = 38,
    kPkcs11 = 39,
    kFortezza = 40,
    kOtpTimeout = 41,
    kDeletedIdentifier = 42,
};

// Text of status code n is string 2000 + n of the library's string table.
constexpr std::uint32_t kStatusTextBase = 2000;

}  // namespace osv::kvx

// The library's exception: a status code, its reason and a third word that is
// always 0. Thrown by value inside the library and turned into the caller's
// status block at the exported boundary.
class CKVXException {
  public:
    CKVXException(std::int16_t code, std::int16_t reason) : code(code), reason(reason), extra(0) {}

    // Writes code, reason and extra, in that order, into the status block.
    void Copy(tdKVXVALIDATE* status) const {
        status->code = code;
        status->reason = reason;
        status->extra = extra;
    }

    std::int16_t code;
    std::int16_t reason;
    std::int16_t extra;
};

namespace osv::kvx {

// Errors of the enterprise database driver, reported by KVXUserAdd as code 4.
struct DatabaseDriverError : std::exception {
    explicit DatabaseDriverError(std::int16_t rc) : returnCode(rc) {}
    const char* what() const noexcept override { return "database driver error"; }
    std::int16_t returnCode;
};

// What an export does with exceptions other than CKVXException. The standard
// form reports memory as code 5 reason 0 and anything else as code 1 reason 0,
// so nothing ever crosses the exported interface.
enum GuardFlags : unsigned {
    kGuardStandard = 0,
    kGuardFileErrors = 1,         // a file error becomes code 6 with its cause
    kGuardDriverErrors = 2,       // a database-driver error becomes code 4
    kGuardMemoryKeepsReason = 4,  // memory: code 5, reason left as it was
    kGuardOtherLeavesBlock = 8,   // anything else: result 0, block untouched
};

inline void setStatus(tdKVXVALIDATE* status, std::int16_t code, std::int16_t reason) {
    if (!status) return;
    status->code = code;
    status->reason = reason;
    status->extra = 0;
}

// Runs the work of an exported function: its result on success, 0 with the
// status block filled in when it throws.
template <class Work>
int guardExport(tdKVXVALIDATE* status, Work&& work, unsigned flags = kGuardStandard) noexcept {
    try {
        return static_cast<int>(work());
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
    } catch (const osv::win::FileException& e) {
        if (flags & kGuardFileErrors)
            setStatus(status, kFileSys, static_cast<std::int16_t>(e.cause()));
        else if (!(flags & kGuardOtherLeavesBlock))
            setStatus(status, kUnknown, 0);
    } catch (const DatabaseDriverError& e) {
        if (flags & kGuardDriverErrors)
            setStatus(status, kOdbc, e.returnCode);
        else if (!(flags & kGuardOtherLeavesBlock))
            setStatus(status, kUnknown, 0);
    } catch (const std::bad_alloc&) {
        if (flags & kGuardMemoryKeepsReason) {
            if (status) {
                status->code = kMemory;
                status->extra = 0;
            }
        } else if (!(flags & kGuardOtherLeavesBlock)) {
            setStatus(status, kMemory, 0);
        }
    } catch (...) {
        if (!(flags & kGuardOtherLeavesBlock)) setStatus(status, kUnknown, 0);
    }
    return 0;
}

// Throws CKVXException(code, reason).
[[noreturn]] inline void raise(std::int16_t code, std::int16_t reason = 0) {
    throw CKVXException(code, reason);
}

}  // namespace osv::kvx

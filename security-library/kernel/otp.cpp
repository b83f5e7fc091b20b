/*
 * Carries out the steps of a one-time-password logon. A challenge is a date stamp followed by a
 * sealed key copy from the mini record, and its stamp is remembered as issued. The answering side
 * opens that key and returns it behind the same stamp. Reading the response takes the matching
 * issued challenge, unseals the user's keys starting from the returned own key and makes the user
 * current. Loading the library also registers this reader for ordinary logons.
 */
#include "security-library/kernel/otp.h"

#include <algorithm>
#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/date.h"
#include "security-library/core/otp_code_text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/key_ciphers.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/otp_issued_challenges.h"
#include "security-library/kernel/user_operations.h"

namespace osv::kvx {
namespace {

constexpr std::uint16_t kRc4Method = 1002;

tdKVXUUID identifierOf(const CKVXUSER& user) {
    tdKVXUUID id{};
    user.Id.Get20(reinterpret_cast<std::uint8_t*>(&id));
    return id;
}

void readMini(CKVXKernel& kernel, CKVXUSER& user) {
    if (!kernel.MiniDb) raise(kNotOpen);
    tdKVXVALIDATE read{};
    if (!kernel.MiniDb->GetMini(user, &read, 1)) raise(kNotFound);
}

void readUser(CKVXKernel& kernel, CKVXUSER& user) {
    if (!kernel.UserDb) raise(kNotOpen);
    tdKVXVALIDATE read{};
    if (!kernel.UserDb->GetUser(user, &read, 1)) raise(kNotFound);
}

// The text's bytes in a wiped buffer of at most `room` bytes.
SecureBytes decodeInto(std::string_view text, std::size_t room) {
    SecureBytes bytes(room, 0);
    // The buffer starts at full room to give the decoder its bound, then shrinks to the number of
    // bytes decoded.
    bytes.resize(decodeOtpText(text, bytes));
    return bytes;
}

// A span of fixed size does not check its length: callers must already know that at least 4 bytes
// are there.
std::span<const std::uint8_t, kOtpStampSize> stampOf(const SecureBytes& bytes) {
    return std::span<const std::uint8_t, kOtpStampSize>(bytes.data(), kOtpStampSize);
}

}  // namespace

void WriteChallenge(CKVXKernel& kernel, std::string_view userName, std::span<char> text, std::uint16_t area) {
    CKVXUSER user;
    user.Name.Set(userName);
    readMini(kernel, user);
    const CKVXBuffer& chosen = area == kOtpHolderCopy ? user.HolderCopy : user.KeyCopy;
    // The key copy gets its own code here, so an empty copy at the next check can only be the
    // holder copy.
    if (area != kOtpHolderCopy && chosen.GetLength() == 0) raise(kBadArea);
    if (chosen.GetLength() == 0) raise(kNoEncrypt);
    const CKVXDATE now;
    SecureBytes plain(kOtpStampSize + chosen.GetLength());
    now.GetShort(plain.data());
    std::memcpy(plain.data() + kOtpStampSize, chosen.GetPointer(), chosen.GetLength());
    encodeOtpText(plain, text);
    // Comes after the encoding: a text that does not fit the caller's room raises there and leaves
    // no entry in the table.
    rememberChallenge(identifierOf(user), stampOf(plain), now.Time());
}

void ReadChallenge(CKVXKernel& kernel, std::string_view challenge, std::uint16_t room,
                   std::span<char> response) {
    // Only a user who logged on holds a one-time-password key to answer with.
    if (!kernel.LoggedOn || kernel.CurrentUser.Name.IsEmpty()) raise(kNoIandA);
    SecureBytes plain = decodeInto(challenge, std::min<std::size_t>(room, kOtpChallengeWorkArea));
    if (plain.size() < kOtpStampSize) raise(kBadArea);
    CKVXDATE stamp;
    // The stamp passes through a date object instead of being copied, so an impossible date is
    // refused before a key is used.
    stamp.SetShort(plain.data());
    const auto sealed = static_cast<std::uint16_t>(plain.size() - kOtpStampSize);
    SecureBytes answer(kOtpStampSize);
    stamp.GetShort(answer.data());
    if (sealed > 0) {
        // RC4 applies the same key stream in both directions, so the sealing call also opens what
        // was sealed.
        const CKVXBuffer open = SealSymmetric(kernel, kRc4Method, kernel.CurrentUser.OtpKey.GetBytes(),
                                              CKVXSYMKEY::kKeyLength, plain.data() + kOtpStampSize, sealed);
        answer.insert(answer.end(), open.GetPointer(), open.GetPointer() + open.GetLength());
    }
    encodeOtpText(answer, response);
}

void ReadResponse(CKVXKernel& kernel, std::string_view userName, std::string_view response,
                  std::uint16_t room) {
    if (kernel.LoggedOn) raise(kLoginFailure, kNoRelogon);
    const SecureBytes plain = decodeInto(response, room);
    // 4 stamp bytes and 16 key bytes. The own key is later set from a bare pointer at offset 4, so
    // this check is what keeps that read inside the buffer.
    if (plain.size() < kOtpResponseBytes) raise(kBadArea);
    CKVXDATE stamp;
    stamp.SetShort(plain.data());
    const CKVXDATE now;
    if (now - stamp > kOtpAnswerSeconds) raise(kOtpTimeout);

    CKVXUSER user;
    user.Name.Set(userName);
    readMini(kernel, user);
    readUser(kernel, user);
    // Refused before the challenge is used up or anything unsealed for it.
    if (user.Disabled.IsSet()) raise(kLoginFailure, kUserDisable);
    const tdKVXUUID id = identifierOf(user);
    // The challenge is marked as taken before a key is unsealed, so of two processes reading the
    // same response at once just one gets past this line.
    if (!takeChallenge(id, stampOf(plain), now.Time())) raise(kOtpTimeout);
    try {
        // No password is at hand, so the unsealing starts from the own key in the response. The
        // order matters: the private key must be open before the second key can be unsealed with
        // it.
        user.OwnKey.Set(plain.data() + kOtpStampSize);
        UnsealPrivateKey(kernel, user);
        UnsealSecondKeyByPrivateKey(kernel, user);
        LoadKernelUser(kernel);
        if (user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass)) {
            UnsealKernelPrivateKey(kernel, user);
        } else {
            // Other users must not keep a kernel private key that was loaded into this process
            // earlier.
            kernel.KernelUser.PrivateKey.Clear();
            kernel.KernelUser.PrivateKeyObject.reset();
        }
        UnsealOtpKey(kernel, user);
        UnsealWorkstationKey(kernel, user);
        LoadConsoleUser(kernel);
        LoadOtpUser(kernel);
    } catch (...) {
        // A failed unsealing does not cost the user the challenge. It becomes answerable again,
        // and the error goes on to the caller.
        giveBackChallenge(id, stampOf(plain));
        throw;
    }

    kernel.CurrentUser = user;
    kernel.MiniDb->SetLastUser(user.Name.Get());
    kernel.LoggedOn = 1;
    // Named in the shared block by nobody: there is no password digest to
    // hand on to later processes.
    kernel.AuthenticatedHere = 0;
    user.LastLogonDate = now;
    if (!kernel.UserDb) raise(kNotOpen);
    kernel.UserDb->PutUser(user);
    SaveMiniRecord(kernel, user);
    // Set after both records are written, so neither carries the flag. The assignment below brings
    // it, with the logon date, into the current user.
    user.SkipHistory.Set(1);
    kernel.CurrentUser = user;
}

}  // namespace osv::kvx

namespace osv::kvx {

// Fixes the decoding room to the size of the logon request's password field, where such a response
// arrives.
OtpResponseRead libraryResponseRead() {
    return [](CKVXKernel& kernel, std::string_view userName, std::string_view response) {
        ReadResponse(kernel, userName, response, static_cast<std::uint16_t>(sizeof(tdKVXLOGON::password)));
    };
}

}  // namespace osv::kvx

namespace {

// A logon by KVXUserAuthenticate with a response comes here.
const bool kResponseReadRegistered = [] {
    // Runs during static initialization. The constant exists to give the call a place to run.
    osv::kvx::registerOtpResponseRead(osv::kvx::libraryResponseRead());
    return true;
}();

}  // namespace

#pragma once
// One-time passwords: the workstation writes a challenge for a user (a time
// stamp and a sealed copy of the user's own key, in code text); the holder
// of the matching key answers with a response (the same stamp and the own
// key in clear); the workstation reads the response within 20 minutes of
// issuing the challenge and logs the user on with it. The user then has to
// choose a new password.
//
// Two holders can answer: another workstation where the user is logged on
// (the key copy, the own key under RC4 with the user's one-time-password
// key) and the outside one-time-password holder "KVX_OTP" (the holder copy,
// the own key under RSA with the holder's public key, then Blowfish keyed
// with the user's name).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "security-library/kernel/logon.h"
#include "security-library/kvx.h"

class CKVXKernel;

namespace osv::kvx {

// The plain bytes of both texts start with the 4-byte short date of the
// challenge. A challenge read works in 40 bytes (the date and at most 36
// sealed bytes); a response carries the date and the 16-byte own key.
constexpr std::size_t kOtpStampSize = 4;
constexpr std::size_t kOtpChallengeWorkArea = 40;
constexpr std::size_t kOtpResponseBytes = 20;

// Area choice of a challenge: 0 the holder copy, anything else the key copy.
constexpr std::uint16_t kOtpHolderCopy = 0;

// Writes the challenge text for the named user into `text` (room bytes) and
// remembers it as issued. Unknown user: 10; the key copy chosen and empty: 7;
// the holder copy empty: 13; a text over the room: 7.
void WriteChallenge(CKVXKernel& kernel, std::string_view userName, std::span<char> text, std::uint16_t area);

// Answers a key-copy challenge with the current user's one-time-password
// key: the response text into `response`. The challenge decodes into at
// most `room` bytes and must hold 4 to 40 (else 7); a character outside the
// alphabet: 10; an impossible date: 2/2; nobody logged on: 19.
void ReadChallenge(CKVXKernel& kernel, std::string_view challenge, std::uint16_t room,
                   std::span<char> response);

// Logs the named user on by a response (decoded into at most `room` bytes,
// at least 20: else 7). The stamp must match an unused challenge issued for
// this user on this workstation at most 1200 seconds before (else 41); a
// successful logon uses it up. A process where a user is logged on and a
// disabled user are refused with code 9 (reasons 20 and 28). On success the
// user is current with the flag set, the last-user entry names it and its
// record carries the logon date; the current user alone carries the
// skip-history flag. A failure leaves the current user as it was.
void ReadResponse(CKVXKernel& kernel, std::string_view userName, std::string_view response,
                  std::uint16_t room);

// ReadResponse as a logon by KVXUserAuthenticate calls it (the response in
// the request's 256-byte field). The library registers it when it loads.
OtpResponseRead libraryResponseRead();

}  // namespace osv::kvx

#pragma once
// The challenges this workstation has issued, shared by the processes of the
// machine root: a response counts only when it answers a challenge issued
// here for its user, unused and at most 1200 seconds old. A response's own
// time stamp proves nothing (anyone holding a captured response could stamp
// it anew); the moment of issue kept here does.
//
// The table lives in named shared memory under a named mutex of the root and
// is gone once the root's last process has closed it: a response to a
// challenge issued before then fails like an old one, and the user asks for
// a new challenge.
#include <cstdint>
#include <span>

#include "security-library/kvx.h"

namespace osv::kvx {

// How long a challenge may be answered, in seconds.
constexpr std::int64_t kOtpAnswerSeconds = 1200;

// Remembers a challenge for the user with this stamp, issued at `issued`
// (seconds since 1970). A full table gives up its oldest entry.
void rememberChallenge(const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp, std::int64_t issued);

// Takes the challenge for the user with this stamp, issued at most 1200
// seconds before `now` and not yet taken: true, and it is used up until
// giveBackChallenge; false when there is none.
bool takeChallenge(const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp, std::int64_t now);
// Makes a taken challenge answerable again (the logon it was taken for failed).
void giveBackChallenge(const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp);

// Lets go of this process's hold on the table (tests that change roots).
void closeIssuedChallenges();

}  // namespace osv::kvx

#pragma once
// Which "~REN" marks (in_place_commit.h) are this workstation's own. A folder
// that other accounts may write into can hold a "~REN" that anyone made,
// naming any file there; the recovery must put back only what one of our
// commits left. So each in-place commit draws a random token, records it in
// the machine root's private "commits" folder (one empty file named by the
// token, synced before the mark exists) and gives the mark the token in its
// commit attribute (kCommitXattrName). The recovery puts a mark back only
// when its token is recorded, and forgets the token then; the commit forgets
// it once its mark is gone. Nobody else can read the folder, so a token
// cannot be learnt, and one that was never drawn is never recorded.
//
// The folder also remembers which foreign marks the recovery has reported,
// so that each is reported once.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace osv::kvx {

// The extended attribute of a "~REN" that holds its commit's token.
inline constexpr const char* kCommitXattrName = "user.osv.commit";

// A new token, recorded and synced; nothing (errno set) when it cannot be.
std::optional<std::string> recordCommit();

// Whether `token` is one recordCommit made in this machine root and nobody
// has forgotten yet. Anything not of the token's form is not.
bool commitRecorded(std::string_view token);

// Forgets the token; nothing happens for one that is not recorded.
void forgetCommit(std::string_view token);

// Whether the file described by `st` (a mark left alone) is reported for the
// first time: true once per file, and whenever it cannot be remembered.
bool firstReportOf(const struct stat& st);

}  // namespace osv::kvx

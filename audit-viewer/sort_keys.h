#pragma once
// Numbers that order records as CompareAuditRows does, worked out once for a
// whole report so that sorting compares integers, not texts.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "audit-log-library/trelmark.h"

namespace osv::tesslor {

// A moment as one number: moments compare as these numbers compare, exactly
// as DateTimeCompare orders them (dates that are no date first).
std::uint64_t momentKey(const DATE_REC& date, const TIME_REC& time);

// The rank of each text among all of them ignoring case: equal ranks for texts
// that compare equal, a lower rank for one that sorts first.
std::vector<std::uint32_t> foldedRanks(std::size_t count,
                                       const std::function<std::string_view(std::size_t)>& text);

// The rank of the activity text of each code 0-255, byte by byte.
std::vector<std::uint32_t> activityRanks();
// The rank of the status text of a success flag: 0 or 1.
std::uint32_t statusRank(std::int32_t success);

}  // namespace osv::tesslor

#pragma once
// The user the reader of this process last saw log on: every CTrelmark of the
// process shares it, and it carries over from one log to the next.
#include <string>

namespace osv::trelmark {

std::string currentUser();
void setCurrentUser(const std::string& user);

}  // namespace osv::trelmark

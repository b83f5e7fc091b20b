#pragma once
// A toolkit key object keeps every form it is read in (DER, integers) once
// it has been converted, so even a read changes it. Key objects that callers
// share between threads (a user's keys) are read under this lock.
#include <mutex>

namespace osv::kvx {

std::mutex& sharedKeyObjectLock();

}  // namespace osv::kvx

/*
 * Keeps one reader-writer lock for the whole process, built on first use.
 */
#include "agent/library_gate.h"

namespace osv::korvid {

std::shared_mutex& libraryGate() {
    static std::shared_mutex gate;
    return gate;
}

}  // namespace osv::korvid

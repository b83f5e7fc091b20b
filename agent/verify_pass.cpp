/*
 * Walks the protected folders and queues files that still need encrypting. RunVerifyPass claims
 * the pass, marks it running through PassMark, reads the whole folder list and then takes each
 * folder whose rule lists the current user: by its state the folder is either updated to its rule
 * or scanned file by file. The shared agent flags keep passes from overlapping, hold off the
 * daemon's driver call and carry a stop request in.
 */
#include "agent/verify_pass.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_flags.h"
#include "platform/driver/rule_file_names.h"
#include "platform/q32/q32krnld.h"
#include "platform/win/text.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/secure_directory_list.h"

namespace osv::korvid {
namespace {

using namespace std::chrono_literals;

// Every file, hidden and system ones too; no folders.
constexpr std::uint32_t kEveryFile = Q32_ATTR_READONLY | Q32_ATTR_HIDDEN | Q32_ATTR_SYSTEM | Q32_ATTR_ARCHIVE;
// End of the folder list.
constexpr std::int16_t kEndOfList = 101;

struct FolderNode {
    std::string path;
    std::uint16_t state = 0;
};

// The folders of the list, read to its end before any is touched (the list
// stays closed while the pass works). False when it cannot be read.
bool readFolderList(std::vector<FolderNode>& nodes) {
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    if (!list.IsValid(&status)) return false;
    char longPath[261] = {};
    char shortPath[261] = {};
    std::uint16_t state = 0;
    status = tdKVXVALIDATE{};
    for (int more = list.GetFirst(longPath, shortPath, &state, &status); more;
         more = list.GetNext(longPath, shortPath, &state, &status))
        nodes.push_back({longPath, state});
    // The loop also ends when reading fails, so only the end-of-list code proves the list
    // complete. On false the caller uses none of the folders gathered so far.
    return status.code == kEndOfList;
}

// Also records the outcome: each call writes scanAborted, so a call without a stop request clears
// what an earlier pass left there.
bool stopNow() {
    AgentFlags& flags = agentFlags();
    if (flags.stopRequested) {
        flags.scanAborted = true;
        return true;
    }
    flags.scanAborted = false;
    return false;
}

// The pass is marked running for its whole length, the busy count raised.
class PassMark {
  public:
    PassMark() {
        AgentFlags& flags = agentFlags();
        // Raised before daemonCall is read. A daemon call that began earlier is waited for, and a
        // later one sees the count and is skipped.
        ++flags.busy;
        while (flags.daemonCall) std::this_thread::sleep_for(20ms);
        flags.verifyRunning = true;
    }
    ~PassMark() {
        AgentFlags& flags = agentFlags();
        flags.verifyRunning = false;
        flags.passRunning = false;
        // Made while the busy count is still raised, so the daemon's call cannot start in the
        // middle of it.
        SKQuivaneScanComplete();
        --flags.busy;
    }
    PassMark(const PassMark&) = delete;
    PassMark& operator=(const PassMark&) = delete;
};

}  // namespace

int scanQuivaneFolder(const std::string& folder, const FileChecks& checks) {
    std::string pattern = folder;
    // Both "/a" and "/a/" give the prefix "/a/", which is later put before each found name.
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    const std::string prefix = pattern;
    pattern += "*.*";
    Q32FINDDATA found{};
    Q32FINDHANDLE search = FileFindFirstAttr(pattern.c_str(), kEveryFile, &found);
    if (!search) return 1;
    do {
        if (stopNow()) break;
        // The folder's rule, by either of its names.
        if (win::equalsNoCase(found.fileName, driver::kRuleFileName) ||
            win::equalsNoCase(found.fileName, driver::kRuleFileShortName))
            continue;
        queueWhenUnprotected(checks, prefix + found.fileName);
    } while (FileFindNext(search, &found));
    FileFindClose(search);
    return 1;
}

int RunVerifyPass(const FileChecks& checks) {
    AgentFlags& flags = agentFlags();
    // Test and claim are one step, so of two callers at once only one goes on. PassMark comes
    // after it, because its destructor clears passRunning and must not do so for a caller that was
    // turned away.
    if (flags.passRunning.exchange(true)) return 1;
    PassMark mark;
    std::vector<FolderNode> nodes;
    const bool read = readFolderList(nodes);
    if (read) {
        for (const FolderNode& node : nodes) {
            if (stopNow()) break;
            tdKVXFILE rule{};
            if (!KORVID_ReadDirectoryRule(node.path.c_str(), &rule)) continue;
            tdKVXVALIDATE status{};
            if (KVXLabelIsCurrentUserMember(&rule, &status) == 1) {
                if (node.state == 1 || node.state == 2)
                    KORVID_UpdateFilesInForeground(node.path.c_str(), node.state);
                else
                    scanQuivaneFolder(node.path, checks);
            }
            // Reached for non-members too, so a rule that was read is released on each path; the
            // breaks and skips above happen before there is one.
            KVXLabelDestructor(&rule, &status);
        }
    }
    return read ? 1 : 2;
}

}  // namespace osv::korvid

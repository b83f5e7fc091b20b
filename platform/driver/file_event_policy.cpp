#include "platform/driver/file_event_policy.h"

#include <utility>

#include "platform/driver/never_decrypt_match.h"
#include "platform/driver/rule_file_names.h"

namespace osv::driver {

namespace {

using Route = EventStep::Route;

Verdict allow(std::string reason) {
    return Verdict{true, false, 0, std::move(reason)};
}
Verdict deny(std::string reason) {
    return Verdict{false, false, 0, std::move(reason)};
}
Verdict answered(bool allowed, std::uint16_t result, std::string reason) {
    return Verdict{allowed, true, result, std::move(reason)};
}

EventStep answer(Verdict v) {
    return EventStep{Route::kAnswer, std::move(v), {}, false};
}
EventStep ask(Queue queue, FileRequest record) {
    return EventStep{Route::kAsk, {}, {queue, std::move(record)}, false};
}
EventStep file(Verdict v = {}, bool overridden = false) {
    return EventStep{Route::kFile, std::move(v), {}, overridden};
}

bool isAgent(const Opener& who, std::optional<pid_t> agent) {
    return agent && *agent == who.pid;
}

bool carried(const std::string& path) {
    return path.size() <= kMaxPathText;
}

}  // namespace

FileEventPolicy::FileEventPolicy(const ProtectedFolders& folders, const ProtectedFiles& protection,
                                 const FileOverrides& overrides, const ControlCalls& settings)
    : folders_(folders), protection_(protection), overrides_(overrides), settings_(settings) {}

bool FileEventPolicy::keptFrom(const Opener& who, const std::string& path) const {
    return protection_.keepsFrom(who.pid, path);
}

bool FileEventPolicy::overrides(const Opener& who, const std::string& path) const {
    return overrides_.has(who.pid, path);
}

bool FileEventPolicy::tracks(const std::string& path) const {
    return folders_.holding(path) && !isRuleFile(path) && carried(path);
}

// --- opens ------------------------------------------------------------------

EventStep FileEventPolicy::open(const Opener& who, const std::string& path,
                                std::optional<pid_t> agent) const {
    if (!settings_.switches.kernel) return answer(allow("kernel-off"));
    if (isAgent(who, agent)) return answer(allow("agent"));  // the agent's own work is never a request
    if (keptFrom(who, path)) return answer(deny("protected"));
    const bool others = !servesUser(who);
    if (folders_.isFolder(path)) {
        if (others) return answer(allow("other-user"));  // the folder as it lies on disk
        if (!agent) return answer(allow("no-agent"));
        // The agent finds the folder's rule file in the folder part of the
        // first path, so the folder goes as a folder: with its '/'.
        FileRequest record;
        record.firstPath = path + "/";
        record.accessOperation = kAccessFolder;
        return ask(Queue::kAccess, std::move(record));
    }
    if (!folders_.holding(path)) return answer(allow("outside"));
    if (isRuleFile(path)) return answer(allow("rule-file"));
    if (overrides(who, path)) return answer(allow("override"));
    return file();
}

Verdict FileEventPolicy::othersOpen(const Opener& who, bool exposed) {
    if (exposed) return deny("decrypted");
    if (who.writes && who.labelled) return deny("stored-write");
    return allow("as-stored");
}

EventStep FileEventPolicy::openFile(const Opener& who, const std::string& path, bool plaintext,
                                    bool agentConnected, bool othersHold) const {
    if (plaintext) return answer(allow("plaintext"));
    if (!agentConnected)
        return answer(who.writes && who.labelled ? deny("no-agent-write") : allow("no-agent"));
    if (!carried(path)) return answer(deny("path-too-long"));
    // With automatic decryption overridden, or for a program that must
    // never get plaintext, the agent only checks that the user may open the
    // file.
    FileRequest record;
    record.firstPath = path;
    if (!settings_.switches.autoDecrypt || neverDecrypts(settings_.neverDecrypt(), who.program)) {
        record.accessOperation = kAccessFile;
        return ask(Queue::kAccess, std::move(record));
    }
    // Decrypted in place, the file would show its plaintext through the
    // other program's open.
    if (othersHold) return answer(deny("held-by-other-user"));
    return ask(Queue::kDecrypt, std::move(record));
}

Verdict FileEventPolicy::folderOpened(Answer a) {
    if (!a) return allow("no-agent");
    return *a == result::kNotMember ? answered(false, *a, "not-member") : answered(true, *a, "folder");
}

FileEventPolicy::FileOpened FileEventPolicy::fileOpened(Queue asked, Answer a) {
    // The agent ended while it had the file: it may be half-changed, and
    // whether the program may have it at all was never settled.
    if (!a) return {deny("agent-died"), false};
    const std::uint16_t code = *a;
    if (asked == Queue::kAccess)
        return {code == result::kNotMember ? answered(false, code, "not-member")
                                           : answered(true, code, "checked"),
                false};
    switch (code) {
        case result::kSuccess:
            return {answered(true, code, "decrypted"), true};
        case result::kNotFound:  // a file being created
        case result::kNoLabel:   // plaintext already
            return {answered(true, code, "plaintext"), true};
        case result::kAutoEncryptOff:  // left encrypted on purpose
            return {answered(true, code, "left-encrypted"), false};
        case result::kNotMember:
            return {answered(false, code, "not-member"), false};
        default:
            return {answered(false, code, "decrypt-failed"), false};
    }
}

// --- renames ----------------------------------------------------------------

EventStep FileEventPolicy::rename(const Opener& who, const std::string& from, const std::string& to,
                                  std::optional<pid_t> agent) const {
    if (!settings_.switches.kernel || isAgent(who, agent)) return answer(allow("not-watched"));
    if (keptFrom(who, from) || keptFrom(who, to)) return answer(deny("protected"));
    // A program that overrides either path does its own protection (the
    // library renames its temporary files into place so): no request, and
    // nothing new to re-encrypt. What is already tracked follows the file.
    const bool overridden = overrides(who, from) || overrides(who, to);
    if (folders_.isFolder(from)) {
        if (overridden) return answer(allow("override"));
        // The agent moves the folder's entry in the folder list; a rename it
        // could not record is refused, so the list never loses the folder.
        if (!agent) return answer(allow("no-agent"));
        if (!carried(from) || !carried(to)) return answer(deny("path-too-long"));
        FileRequest record;
        record.firstPath = from;
        record.secondPath = to;
        record.accessOperation = kAccessRename;
        return ask(Queue::kAccess, std::move(record));
    }
    return file(allow(overridden ? "override" : "renamed"), overridden);
}

Verdict FileEventPolicy::folderRenamed(Answer a) {
    if (!a) return allow("no-agent");
    return *a == result::kListOk ? answered(true, *a, "folder-renamed")
                                 : answered(false, *a, "list-not-updated");
}

FileEventPolicy::FileRenamed FileEventPolicy::fileRenamed(const std::string& from, const std::string& to,
                                                          bool overridden) const {
    const bool into = tracks(to);
    return {into, into && !folders_.holding(from) && !overridden};
}

// --- copies -----------------------------------------------------------------

EventStep FileEventPolicy::copy(const Opener& who, const std::string& from, const std::string& to,
                                std::optional<pid_t> agent) const {
    if (!settings_.switches.kernel || isAgent(who, agent)) return answer(allow("not-watched"));
    if (overrides(who, from) || overrides(who, to)) return answer(allow("override"));
    if (folders_.isFolder(from)) {
        // The agent gives the copy the folder's rule and protects it too.
        if (!agent) return answer(allow("no-agent"));
        if (!carried(from) || !carried(to)) return answer(deny("path-too-long"));
        FileRequest record;
        record.firstPath = to;
        record.secondPath = from;
        record.folderOperation = kFolderCopied;
        return ask(Queue::kFolder, std::move(record));
    }
    return file(allow("copied"));
}

Verdict FileEventPolicy::folderCopied(Answer a) {
    return a ? answered(true, 0, "folder-copied") : allow("no-agent");
}

// --- removals ---------------------------------------------------------------

EventStep FileEventPolicy::remove(const Opener& who, const std::string& path,
                                  std::optional<pid_t> agent) const {
    if (!settings_.switches.kernel || isAgent(who, agent)) return answer(allow("not-watched"));
    if (keptFrom(who, path)) return answer(deny("protected"));
    const bool overridden = overrides(who, path);
    if (folders_.isFolder(path)) {
        if (overridden) return answer(allow("override"));
        if (!agent) return answer(allow("no-agent"));
        FileRequest record;
        record.firstPath = path;
        record.folderOperation = kFolderRemoved;
        return ask(Queue::kFolder, std::move(record));
    }
    return file(allow(overridden ? "override" : "removed"), overridden);
}

Verdict FileEventPolicy::folderRemoved(Answer a) {
    return a ? answered(true, 0, "folder-removed") : allow("no-agent");
}

}  // namespace osv::driver

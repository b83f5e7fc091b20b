/*
 * Stands in for the security library in the page tests: it answers from public fields and records
 * what it was asked. A test sets the fields first, runs the page logic, and then reads the
 * counters, the call log or the stored values. Configuration and message writes change what later
 * reads return, while the calls that change users are logged and leave the user list as it was.
 * The configuration and the current user are handed out as copies, so they should be set before a
 * session starts.
 */
#pragma once
// A security library that answers from fields and counts what it was asked.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "control-center/security_library.h"

namespace osv::mirka::testing {

class FakeLibrary : public SecurityLibrary {
  public:
    // Starts from a state in which all calls succeed, so a test changes only what it is about. The
    // field initialisers further down have already run, so what is not set here is zero.
    FakeLibrary() {
        config.maxPasswordLife = 90;
        config.minPasswordLife = 10;
        config.minPasswordLength = 6;
        config.historyDepth = 5;
        config.caseSensitive = 1;
        config.rsaKeySizeNew = 512;
        config.rsaKeySizeSmallest = 384;
        config.rsaKeySizeLargest = 1024;
        std::strcpy(user.name, "ALICE");
        user.userClass = kPrimaryUserClass;
        user.rights = 0xff;
        // Indexing creates the record, so 1001 to 1003 exist with empty texts and other numbers
        // count as never stored.
        for (std::int16_t number = 1001; number <= 1003; ++number) messages[number].number = number;
    }

    bool init() override {
        ++inits;
        return initOk;
    }
    void term() override { ++terms; }
    bool configGet(tdKVXWSCONFIG& cfg) override {
        if (!configReadable) return false;
        cfg = config;
        return true;
    }
    // Counts the attempt even when it is refused, so a test can tell a failed write from one that
    // was not made.
    bool configSet(tdKVXWSCONFIG& cfg) override {
        ++configWrites;
        if (!configWritable) return false;
        config = cfg;
        return true;
    }
    bool currentUser(tdKVXUSER& out) override {
        if (!loggedOn) return false;
        out = user;
        return true;
    }
    bool userValidate(char* password) override {
        ++validations;
        return std::string(password) == oldPassword;
    }
    // Both passwords are kept before the answer is given, so a refused change can be inspected
    // too. The code is set either way, and 0 is the one value that means success.
    bool passwordSet(tdKVXPWCHANGE& change, std::int32_t& code) override {
        ++passwordSets;
        sentNew = change.newPassword;
        sentOld = change.oldPassword;
        code = passwordCode;
        return passwordCode == 0;
    }
    bool purgeLog() override {
        ++purges;
        return purgeOk;
    }
    void auditConfigurationChange() override { ++auditChanges; }

    // The users: `users` is the workstation's list; every call is logged in
    // `calls` as "<call> <name>", and the failing answers are scripted.
    bool userCount(std::uint16_t& count) override {
        if (!countOk) return false;
        count = static_cast<std::uint16_t>(users.size());
        return true;
    }
    // `names` is a row of 100-byte slots, so the caller needs room for 100 * count bytes. With
    // fewer users than `count`, the remaining slots are left untouched.
    bool userList(char* names, std::uint16_t count) override {
        if (!listOk) return false;
        for (std::size_t i = 0; i < count && i < users.size(); ++i)
            std::memcpy(names + 100 * i, users[i].name, 100);
        return true;
    }
    // `out` is both question and answer: its name selects the user and the whole record then
    // overwrites it. The comparison is case-sensitive, and the first match wins.
    bool userGet(tdKVXUSER& out) override {
        for (const auto& u : users)
            if (std::strncmp(u.name, out.name, 100) == 0 && getOk) {
                out = u;
                return true;
            }
        return false;
    }
    bool userSet(tdKVXUSER& u, std::int32_t& code) override {
        calls.push_back("set " + nameOf(u));
        code = setCode;
        return setCode == 0;
    }
    bool userAdd(tdKVXUSER& u, tdKVXPWCHANGE& password) override {
        calls.push_back("add " + nameOf(u) + " " + password.newPassword);
        return addOk;
    }
    // The name is read at offset 28, where the body of an exported record begins, so `record` must
    // reach at least that far.
    bool userImport(tdKVXUSERTRANSFER& request, const std::uint8_t* record, std::int32_t& code) override {
        calls.push_back("import " + recordName(record + 28) + " class " + std::to_string(request.userClass) +
                        " force " + std::to_string(request.acceptUnsigned));
        // Answers are used up from the front, and an empty list means success. With {5, 0} the
        // first import fails with 5 and a retry succeeds.
        code = importCodes.empty() ? 0 : importCodes.front();
        if (!importCodes.empty()) importCodes.erase(importCodes.begin());
        return code == 0;
    }
    bool userDelete(tdKVXUSER& u) override {
        calls.push_back("delete " + nameOf(u));
        return deleteOk;
    }
    bool passwordUserSet(tdKVXUSER& u, tdKVXPWCHANGE& change) override {
        calls.push_back("password " + nameOf(u) + " " + change.newPassword);
        return passwordUserOk;
    }
    // The buffer is cleared to its full size first, so a short exportRecord is followed by zeros,
    // and a long one is cut at `size`.
    bool userExport(tdKVXUSERTRANSFER& request, std::uint8_t* buffer, std::uint32_t size) override {
        calls.push_back("export " + std::string(request.name) + " full " +
                        std::to_string(request.fullRecord));
        if (!exportOk) return false;
        std::memset(buffer, 0, size);
        std::memcpy(buffer, exportRecord.data(), std::min<std::size_t>(size, exportRecord.size()));
        return true;
    }
    // A name may fill all 100 bytes without a terminator, so the length is bounded instead of
    // trusting one to be there.
    static std::string recordName(const std::uint8_t* name) {
        const char* text = reinterpret_cast<const char*>(name);
        return std::string(text, strnlen(text, 100));
    }
    static std::string nameOf(const tdKVXUSER& u) {
        return std::string(u.name, strnlen(u.name, sizeof u.name));
    }

    std::vector<tdKVXUSER> users;
    std::vector<std::string> calls;
    std::vector<std::int32_t> importCodes;
    std::vector<std::uint8_t> exportRecord;
    std::vector<std::uint8_t> storedKey;  // every stored user's public key
    // Fails when no key is stored or when it is longer than `room`, and leaves `der` alone in both
    // cases.
    bool publicKey(const tdKVXUSER& u, std::vector<std::uint8_t>& der, std::uint16_t room) override {
        calls.push_back("public key " + nameOf(u));
        if (storedKey.empty() || storedKey.size() > room) return false;
        der = storedKey;
        return true;
    }
    // The logon message: records by number; every set is logged in `calls`.
    bool messageGet(tdKVXWSMESSAGE& m, std::int32_t& code) override {
        // Two failures must stay distinct: a message that was never stored returns false with code
        // 0, an unreadable one returns false with code 1.
        code = 0;
        if (std::find(unreadableMessages.begin(), unreadableMessages.end(), m.number) !=
            unreadableMessages.end()) {
            code = 1;
            return false;
        }
        const auto it = messages.find(m.number);
        if (it == messages.end()) return false;  // never stored
        m = it->second;
        return true;
    }
    // The call is logged before the refusal is decided, so `calls` shows failed attempts as well.
    bool messageSet(tdKVXWSMESSAGE& m) override {
        calls.push_back("message " + std::to_string(m.number) + " " + std::string(m.text) + " length " +
                        std::to_string(m.length));
        if (m.number == unwritableMessage) return false;
        messages[m.number] = m;
        return true;
    }
    void screenLockConfigurationChange() override { ++screenLockChanges; }
    std::map<std::int16_t, tdKVXWSMESSAGE> messages;
    std::vector<std::int16_t> unreadableMessages;
    // 0 matches none of the messages made in the constructor, so those can be written by default.
    std::int16_t unwritableMessage = 0;
    int screenLockChanges = 0;

    std::int32_t setCode = 0;
    bool countOk = true, listOk = true, getOk = true, addOk = true, deleteOk = true, passwordUserOk = true,
         exportOk = true;
    tdKVXWSCONFIG config{};
    tdKVXUSER user{};
    bool initOk = true, configReadable = true, configWritable = true, loggedOn = true, purgeOk = true;
    std::string oldPassword = "old-secret";
    std::int32_t passwordCode = 0;
    std::string sentNew, sentOld;
    int inits = 0, terms = 0, configWrites = 0, validations = 0, passwordSets = 0, purges = 0,
        auditChanges = 0;
};

}  // namespace osv::mirka::testing

// The one place where the control center meets libkvx.so.
#include <cstring>

#include "control-center/security_library.h"

namespace osv::mirka {

namespace {

// Turns the library's nonzero-on-success answers into bool. The calls that take a status share
// status_, so calls on one object must not overlap. Methods that hand out a code clear status_
// first; the others leave the old content in place because nobody reads it after them.
class KvxLibrary : public SecurityLibrary {
  public:
    bool init() override { return KVXIntlInit(1, &status_) != 0; }
    void term() override { KVXTerm(&status_); }
    bool configGet(tdKVXWSCONFIG& cfg) override { return KVXWSConfigGet(&cfg, &status_) != 0; }
    bool configSet(tdKVXWSCONFIG& cfg) override { return KVXWSConfigSet(&cfg, &status_) != 0; }
    bool currentUser(tdKVXUSER& user) override { return KVXUserGetCurrent(&user, &status_) != 0; }
    bool userValidate(char* password) override { return KVXUserValidate(password, &status_) != 0; }
    bool passwordSet(tdKVXPWCHANGE& change, std::int32_t& code) override {
        // Without this reset, a call that sets no code would hand out the one left by an earlier
        // call, such as 21 for a reused password.
        status_ = {};
        const bool ok = KVXPasswordSet(&change, &status_) != 0;
        code = status_.code;
        return ok;
    }
    bool purgeLog() override { return PurgeTrelmark() != 0; }
    void auditConfigurationChange() override { AuditConfigurationChange(); }
    bool userCount(std::uint16_t& count) override { return KVXUserGetCount(&count, &status_) != 0; }
    bool userList(char* names, std::uint16_t count) override {
        return KVXUserGetList(names, count, &status_) != 0;
    }
    bool userGet(tdKVXUSER& user) override { return KVXUserGet(&user, &status_) != 0; }
    bool userSet(tdKVXUSER& user, std::int32_t& code) override {
        status_ = {};
        const bool ok = KVXUserSet(&user, &status_) != 0;
        code = status_.code;
        return ok;
    }
    bool userAdd(tdKVXUSER& user, tdKVXPWCHANGE& password) override {
        // The library takes the password as plain characters, so the record's own address is
        // passed: the password lies at its start.
        return KVXUserAdd(&user, reinterpret_cast<char*>(&password), &status_) != 0;
    }
    bool userImport(tdKVXUSERTRANSFER& request, const std::uint8_t* record, std::int32_t& code) override {
        status_ = {};
        // The library only reads the record.
        const bool ok = KVXUserImport(&request, const_cast<std::uint8_t*>(record), &status_) != 0;
        code = status_.code;
        return ok;
    }
    bool userDelete(tdKVXUSER& user) override { return KVXUserDelete(&user, &status_) != 0; }
    bool passwordUserSet(tdKVXUSER& user, tdKVXPWCHANGE& change) override {
        return KVXPasswordUserSet(&user, &change, &status_) != 0;
    }
    bool userExport(tdKVXUSERTRANSFER& request, std::uint8_t* buffer, std::uint32_t size) override {
        return KVXUserExport(&request, buffer, size, &status_) != 0;
    }
    bool publicKey(const tdKVXUSER& user, std::vector<std::uint8_t>& der, std::uint16_t room) override {
        // The name may fill its field with no zero at the end. The copy has one byte more and
        // starts zeroed, so it is terminated in either case.
        char name[sizeof user.name + 1] = {};
        std::memcpy(name, user.name, sizeof user.name);
        der.assign(room, 0);
        // Goes in as the room available and comes back as the key's size.
        std::uint16_t length = room;
        // A length above room would make the resize below add zero bytes the library never wrote,
        // so it counts as a failure. With a room of 512, an answer of 270 trims der to 270 bytes,
        // while 600 empties it.
        if (KVXGetPublicBER(name, der.data(), room, &length, &status_) == 0 || length > room) {
            der.clear();
            return false;
        }
        der.resize(length);
        return true;
    }

    bool messageGet(tdKVXWSMESSAGE& message, std::int32_t& code) override {
        // Code 0 tells the caller that a text was never stored, so a code from an earlier call
        // must not remain here.
        status_ = {};
        const bool ok = KVXWSMessageGet(&message, &status_) != 0;
        code = status_.code;
        return ok;
    }
    bool messageSet(tdKVXWSMESSAGE& message) override { return KVXWSMessageSet(&message, &status_) != 0; }
    void screenLockConfigurationChange() override { ScreenLockConfigurationChange(); }

  private:
    tdKVXVALIDATE status_{};
};

}  // namespace

// Only builds the object. The library itself is started by init(), which
// ControlCenterSession::start calls.
std::unique_ptr<SecurityLibrary> makeProgramLibrary() {
    return std::make_unique<KvxLibrary>();
}

}  // namespace osv::mirka

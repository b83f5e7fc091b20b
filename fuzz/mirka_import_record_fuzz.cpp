// Exported user files as the control center imports them (any file, the
// command line's included) and records as the enterprise database hands them
// out: nothing outside the bytes read is touched; a record is taken only when
// its sizes hold together, and then kept byte for byte with the class asked.
#include <cstdint>
#include <cstring>
#include <vector>

#include "control-center/exported_user.h"
#include "control-center/user_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"

namespace {

class Answers : public osv::mirka::UserPrompts {
  public:
    explicit Answers(std::uint8_t bits) : bits_(bits) {}
    void message(std::uint32_t) override {}
    bool ask(std::uint32_t) override { return next(); }
    bool acceptUnvalidated(const std::string&) override { return next(); }
    void importError(const std::string&, std::uint32_t) override {}
    void keysDialog(bool) override {}

  private:
    bool next() {
        const bool yes = bits_ & 1;
        bits_ = static_cast<std::uint8_t>(bits_ >> 1 | 0x80);
        return yes;
    }
    std::uint8_t bits_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace osv::mirka;
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    // An exact copy: any read past it is reported.
    const std::vector<std::uint8_t> bytes(data + 1, data + size);

    ExportedUser record;
    const std::uint32_t message = checkExportedUser(bytes, record);
    OSV_FUZZ_CHECK(message == 0 || message == kMsgNotExportedUser || message == kMsgOtherVersion);
    if (message == 0) {
        const std::uint32_t used = osv::win::loadU32(bytes.data() + 4);
        OSV_FUZZ_CHECK(used <= bytes.size() && bytes.size() <= kImportBufferSize);
        OSV_FUZZ_CHECK(record.publicKeyAt + record.publicKeyLength <= used);
        OSV_FUZZ_CHECK(std::memcmp(&record.user, bytes.data() + kExportBodyAt, kPublicRecordSize) == 0);
    }

    UserList list;
    ImportTarget target;
    target.keyChain = control & 1;
    target.download = control & 2;
    target.restrictExtended = control & 4;
    target.userClass = (control & 8) ? kPrimaryUserClass : kSecondaryUserClass;
    Answers answers(static_cast<std::uint8_t>(control >> 4));
    const UserNode* node = list.importRecord(bytes, target, answers);
    OSV_FUZZ_CHECK(!node || message == 0);
    if (node) {
        OSV_FUZZ_CHECK(node->state == UserState::Imported);
        OSV_FUZZ_CHECK(node->importBuffer.size() == kImportBufferSize);
        OSV_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), node->importBuffer.begin()));
        const auto c = node->importRequest->userClass;
        OSV_FUZZ_CHECK(c == kKeyChainUserClass || (!target.keyChain && c == target.userClass));
        OSV_FUZZ_CHECK(node->user.userClass == c);
        OSV_FUZZ_CHECK(node->importRequest->acceptUnsigned == (target.download ? 1 : 0));
    }
    return 0;
}

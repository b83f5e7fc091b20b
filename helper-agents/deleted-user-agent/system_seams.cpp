/*
 * Forwards each seam call to the security library or the table libraries, turning their differing
 * success values into bool where the seam wants one: the security calls succeed with non-zero, the
 * table calls with 0. SystemTableSeams keeps its block and work area between calls, so open has to
 * come before skip, read and convert.
 */
#include "helper-agents/deleted-user-agent/system_seams.h"

#include <cstring>

#include "platform/enterprise/t32db7.h"
#include "platform/win/message_box.h"

namespace osv::helpers {

bool SystemKvxSeams::intlInit() {
    if (KVXIntlInit(1, &status_)) return true;
    // A start that could not open a database still owes its stop.
    KVXTerm(&status_);
    return false;
}

void SystemKvxSeams::term() {
    KVXTerm(&status_);
}

std::optional<std::string> SystemKvxSeams::enterpriseDirectory() {
    tdKVXWSCONFIG config;
    std::memset(&config, 0, sizeof config);
    if (!KVXWSConfigGet(&config, &status_)) return std::nullopt;
    // strnlen bounds the read to the field, so a path that fills it without a terminating zero is
    // still copied whole and no further.
    return std::string(config.consolePath, strnlen(config.consolePath, sizeof config.consolePath));
}

bool SystemKvxSeams::userGetCurrent(tdKVXUSER& user) {
    return KVXUserGetCurrent(&user, &status_) != 0;
}

bool SystemKvxSeams::userGet(tdKVXUSER& user) {
    return KVXUserGet(&user, &status_) != 0;
}

bool SystemKvxSeams::userDelete(tdKVXUSER& user) {
    return KVXUserDelete(&user, &status_) != 0;
}

bool SystemKvxSeams::addDeleteList(tdKVXUUID& identifier) {
    return KVXUserAddDeleteList(&identifier, &status_) != 0;
}

bool SystemKvxSeams::isUuidDeleted(tdKVXUUID& identifier) {
    return KVXIsUuidDeleted(&identifier) != 0;
}

bool SystemTableSeams::open(const std::string& path) {
    workArea_.fill(0);
    // The path must leave at least one byte of the zeroed area behind it as its terminator, hence
    // >= rather than >.
    if (path.size() >= workArea_.size() - kThvdbWorkAreaPathOffset) return false;
    std::memcpy(workArea_.data() + kThvdbWorkAreaPathOffset, path.data(), path.size());
    // The block now points into this same object, so a copy made after open would still use the
    // first object's work area.
    block_.table = workArea_.data();
    return THVDB_OpenDelUsers(&block_, workArea_.data() + kThvdbWorkAreaPathOffset) == 0;
}

std::int16_t SystemTableSeams::skip(std::int16_t mode) {
    return TDBRecordSkip(block_.table, 1, mode);
}

std::int16_t SystemTableSeams::read() {
    return TDBRecordRead(block_.table);
}

bool SystemTableSeams::convert(std::uint8_t* recordBuffer) {
    block_.recordBuffer = recordBuffer;
    return THVDB_KVXToDelUserData(&block_) == 0;
}

void SystemTableSeams::close() {
    THVDB_CloseDelUsers(&block_);
}

void SystemUiSeams::errorBox(const std::string& text, const std::string& caption) {
    win::messageBox(text, caption, win::kMbOk | win::kMbIconError);
}

}  // namespace osv::helpers

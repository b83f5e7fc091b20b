#include "platform/enterprise/tests/enterprise_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "security-library/kernel/user.h"
#include "security-library/kernel/user_database.h"

namespace osv::enterprise::testing {

Bytes exportedSlot(osv::kvx::testing::TestWorkstation& ws, std::string_view name, int keys) {
    CKVXUSER user;
    user.Name.Set(name);
    user.UserClass.Set(4002);
    osv::kvx::testing::TestWorkstation::giveKeys(user, keys);
    Bytes slot(8192, 0);
    ws.users().BuildUserRecord(user, slot.data());
    return slot;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Identifier identifierOf(std::string_view name) {
    CKVXUSERNAME upper;
    upper.Set(name);
    const auto id20 = osv::kvx::testing::idOf(upper.Get());
    Identifier id{};
    std::copy_n(id20.begin(), id.size(), id.begin());
    return id;
}

}  // namespace osv::enterprise::testing

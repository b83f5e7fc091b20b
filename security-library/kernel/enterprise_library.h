#pragma once
// The enterprise user-database library "HVADB32.DLL" (libhvadb32.so), which
// the product installs in its own directory beside the agent. The kernel asks
// it about a primary user being added, hands it the primary user's report and
// asks whether the console deleted a user.
//
// The library is looked for in the product directory only: a missing or
// unknown directory counts as a missing library, never as a load by bare
// name, which would let the loader's search path choose the code that runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/library.h"

namespace osv::kvx {

// The product directory, or nothing when it is unknown.
using ProductDirectorySource = std::optional<std::string> (*)();
// The security library's protection part sets the product-directory lookup
// here when the library loads; without one there is no product directory.
// Tests point it at their own folder.
void setProductDirectorySource(ProductDirectorySource source);
std::optional<std::string> enterpriseProductDirectory();

// The answers of the enterprise record lookup.
constexpr int kEnterpriseUserWithKeys = 0;  // the buffer holds an exported user slot
constexpr int kEnterpriseUserPublic = 71;   // the buffer holds a public user record
constexpr int kEnterpriseUserRefused = 65;
constexpr std::size_t kEnterpriseBufferSize = 8192;

class EnterpriseLibrary {
  public:
    // The library from the product directory; nullptr when the directory is
    // unknown or holds no such library (the file name's case is ignored).
    static std::unique_ptr<EnterpriseLibrary> load();
    EnterpriseLibrary(const EnterpriseLibrary&) = delete;
    EnterpriseLibrary& operator=(const EnterpriseLibrary&) = delete;

    // Each is nothing when the library lacks the function.
    // The stored record of the user into the 8192-byte buffer: its reason.
    std::optional<int> readUserRecord(const std::string& consoleDb, const std::string& name,
                                      std::uint8_t* buffer) const;
    // Stores the exported user of the 8192-byte buffer: nonzero on success.
    std::optional<int> writeUserRecord(const std::string& consoleDb, const std::uint8_t* buffer) const;
    // 1 when the console deleted the user of this 16-byte identifier, 0 when
    // not, below 0 when it cannot tell.
    std::optional<int> isUserDeletedByConsole(const std::string& consoleDb, const std::uint8_t* id) const;

  private:
    explicit EnterpriseLibrary(std::unique_ptr<win::Library> library) : library_(std::move(library)) {}
    std::unique_ptr<win::Library> library_;
};

}  // namespace osv::kvx

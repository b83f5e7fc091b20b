#pragma once
// The Never Encrypted Files (3129) and Never Decrypt Applications (3130)
// dialogs without their widgets. The lists are read, and written whole, by
// the protection library's never-list code (never_list_file.h) in the
// product directory; only super and primary users change them.
#include <cstdint>
#include <string>
#include <vector>

#include "control-center/protection_driver.h"

namespace osv::mirka {

inline constexpr std::uint32_t kDialogNeverEncrypted = 3129;
inline constexpr std::uint32_t kDialogNeverDecrypt = 3130;
inline constexpr std::uint32_t kListNeverEncrypted = 4165;
inline constexpr std::uint32_t kButtonAddNeverEncrypted = 4166;
inline constexpr std::uint32_t kButtonRemoveNeverEncrypted = 4167;
inline constexpr std::uint32_t kButtonRestoreDefaults = 4168;
inline constexpr std::uint32_t kListNeverDecrypt = 4170;
inline constexpr std::uint32_t kButtonAddNeverDecrypt = 4171;
inline constexpr std::uint32_t kButtonRemoveNeverDecrypt = 4172;

inline constexpr std::uint32_t kStrAddNeverEncryptedTitle = 11361;
inline constexpr std::uint32_t kStrAllFilesFilter = 11362;
inline constexpr std::uint32_t kStrAddNeverDecryptTitle = 11363;
inline constexpr std::uint32_t kStrApplicationsFilter = 11364;
inline constexpr std::uint32_t kMsgAlreadyInList = 11365;

inline constexpr std::size_t kNeverEncryptLines = 96;
inline constexpr std::size_t kNeverDecryptLines = 10;

enum class NeverListAdd { Added, Duplicate, Full, NotAllowed };

class NeverListLogic {
  public:
    enum class Kind { Encrypt, Decrypt };
    // `mayChange`: the current user is of class 4001 or 4002. `directory`:
    // the product directory (empty when unknown: the lists read as empty and
    // OK writes nothing).
    NeverListLogic(Kind kind, bool mayChange, std::string directory);

    // The built-in patterns first (never-encrypt list), then the file's
    // entries; a missing or damaged file gives what could be read.
    void load();
    const std::vector<std::string>& lines() const { return lines_; }

    bool addEnabled() const;
    bool removeEnabled() const;
    bool restoreEnabled() const { return mayChange_ && kind_ == Kind::Encrypt; }

    // Adds the name part of `path`, unless the list holds it already (case
    // ignored; 11365 is shown then). The index of the new line, or of the
    // line that holds the name already, goes to `at`.
    NeverListAdd add(const std::string& path, std::size_t* at = nullptr);
    // Removes the lines at these indexes; built-in lines stay.
    void remove(std::vector<std::size_t> indexes);
    void restoreDefaults();

    // Writes the list whole (creating a missing file), then asks the driver
    // to reload the lists. False when the file could not be written; the
    // driver is told all the same, so it reads whatever is there.
    bool ok(ProtectionDriver& driver);

    std::string filePath() const;
    std::size_t fixedLines() const;

  private:
    Kind kind_;
    bool mayChange_;
    std::string directory_;
    std::vector<std::string> lines_;
};

}  // namespace osv::mirka

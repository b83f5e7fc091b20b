#pragma once
// The library's value classes: every field of a user, the workstation
// configuration and a label is held in one of these, so that a bad value is
// refused with status code 2 and the class number before it is stored. The
// class number n also names the class: its name is string 3000 + n.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/secure_memory.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/value_text.h"
#include "security-library/core/value_word.h"

namespace osv::kvx {

// String numbers of the texts the value classes name or default to.
constexpr std::uint32_t kClassNameBase = 3000;       // class n is named by string 3000 + n
constexpr std::uint32_t kUserClassNameOffset = 800;  // user class c is shown as string c - 800
constexpr std::uint32_t kLabelTextString = 1501;
constexpr std::uint32_t kLabelInfoDefaultString = 1503;

}  // namespace osv::kvx

// ---- 16-bit words -----------------------------------------------------------

class CKVXMAXLIFE : public osv::kvx::ValueWord<std::uint16_t, 16, osv::kvx::AnyValue, 5000> {};
class CKVXMINLIFE : public osv::kvx::ValueWord<std::uint16_t, 17> {};
class CKVXMINLEN : public osv::kvx::ValueWord<std::uint16_t, 18> {};
class CKVXPROMPT : public osv::kvx::ValueWord<std::uint16_t, 19> {};
class CKVXHISTORY : public osv::kvx::ValueWord<std::uint16_t, 22, osv::kvx::AnyValue, 3501> {};
class CKVXALARMDUR : public osv::kvx::ValueWord<std::uint16_t, 31> {};
class CKVXBADLOCK : public osv::kvx::ValueWord<std::uint16_t, 32> {};
class CKVXCREATION : public osv::kvx::ValueWord<std::uint16_t, 46, osv::kvx::InRange<3501, 3502>, 3501> {};
class CKVXLABELTYPE : public osv::kvx::ValueWord<std::uint16_t, 57, osv::kvx::InRange<3200, 3203>> {};
class CKVXACLCOUNT : public osv::kvx::ValueWord<std::uint16_t, 59> {};
class CKVXCOMPRESSION : public osv::kvx::ValueWord<std::uint16_t, 61, osv::kvx::InRange<3101, 3102>> {};
// A stored cipher method: the ids the method table marks as accepted here.
class CKVXALGMETHOD : public osv::kvx::ValueWord<std::uint16_t, 62, osv::kvx::AcceptedByAlgMethod> {};
class CKVXLENGTH : public osv::kvx::ValueWord<std::uint16_t, 63> {};
class CKVXACLTYPE : public osv::kvx::ValueWord<std::uint16_t, 64, osv::kvx::InRange<3400, 3499>> {};
class CKVXENCRYPTTYPE : public osv::kvx::ValueWord<std::uint16_t, 65, osv::kvx::InRange<3301, 3303>> {};
class CKVXGUESTCOUNT : public osv::kvx::ValueWord<std::uint16_t, 70, osv::kvx::AnyValue, 5> {};
class CKVXRSAKEYSIZE : public osv::kvx::ValueWord<std::uint16_t, 71, osv::kvx::InRange<360, 512>> {};
class CKVXTIMEOUT : public osv::kvx::ValueWord<std::uint16_t, 75> {};

// User class: 4001 super, 4002 primary, 4003 secondary, 4004 guest,
// 4005 key-list, 4006 internal.
class CKVXUSERCLASS : public osv::kvx::ValueWord<std::uint16_t, 45, osv::kvx::InRange<4001, 4006>, 4003> {
  public:
    bool IsClass(std::uint16_t userClass) const { return Get() == userClass; }
    // The class's display name ("Super User" ...), string (class - 800); empty
    // for a value that names no class.
    void GetDisplayName(std::string& name) const;
    std::string GetDisplayName() const;
};

// Words derived from CKVXUSHORT (every value accepted).
class CKVXGRACE : public CKVXUSHORT {
  public:
    static constexpr std::int16_t kClassNumber = 20;
};
// The user's own RSA key size in bits; unrelated to the configuration's
// CKVXRSAKEYSIZE bounds.
class CKVXUserKeySize : public CKVXUSHORT {};

// ---- 32-bit words -----------------------------------------------------------

class CKVXDRIVELOCKS : public osv::kvx::ValueWord<std::uint32_t, 8> {};
class CKVXRIGHTS : public osv::kvx::ValueWord<std::uint32_t, 27> {};

// ---- flags (CKVXBOOL: 0 or 1, refused with reason 82) -----------------------

class CKVXDISABLED : public osv::kvx::Flag<9, 0> {};
class CKVXLOGGABLE : public osv::kvx::Flag<10, 1> {};
class CKVXCASESEN : public osv::kvx::Flag<23, 1> {};
class CKVXONETIME : public osv::kvx::Flag<24, 0> {};
class CKVXAUTOENCRYPT : public osv::kvx::Flag<60, 0> {};
class CKVXAUDITSTATUS : public osv::kvx::Flag<72, 0> {};
class CKVXALPHA : public osv::kvx::Flag<76, 0> {};
class CKVXMIXED : public osv::kvx::Flag<77, 0> {};
// The user must change the password at the next logon.
class CKVXMustChange : public osv::kvx::Flag<82, 0> {};
// The next password change skips the history check.
class CKVXSkipHistory : public osv::kvx::Flag<82, 0> {};
// The password holds a character with bit 7 set.
class CKVXHighAscii : public osv::kvx::Flag<82, 0> {};

// ---- version: major and minor ------------------------------------------------

class CKVXVERSION {
  public:
    static constexpr std::int16_t kClassNumber = 4;

    CKVXVERSION() = default;
    CKVXVERSION(std::int16_t major, std::int16_t minor) { Set(major, minor); }

    // Any minor is accepted; a major of 0 is not.
    static void Check(std::int16_t major, std::int16_t minor);
    void Set(std::int16_t major, std::int16_t minor);
    std::int16_t GetMajor() const { return major_; }
    std::int16_t GetMinor() const { return minor_; }
    bool operator==(const CKVXVERSION& other) const = default;

  private:
    std::int16_t major_ = 0;
    std::int16_t minor_ = 0;
};

// ---- texts -------------------------------------------------------------------

// A user name: at most 100 bytes, held in upper case (simple Unicode mapping),
// compared byte for byte. The limit applies to the upper-cased text, which is
// what is stored and copied into the 100-byte record fields.
class CKVXUSERNAME : public osv::kvx::ValueText<5, 100, 100> {
  public:
    static void Check(std::string_view candidate);
    void Set(std::string_view candidate);
    void Set(const char* candidate) { Set(std::string_view(candidate ? candidate : "")); }
};

class CKVXUSERDESC : public osv::kvx::ValueText<68, 100, 100> {};

// The label's identifying text; starts as string 1501.
class CKVXLABELTEXT : public osv::kvx::ValueText<55, 32, 32> {
  public:
    CKVXLABELTEXT();
};

// Directory of the enterprise databases; no limit of its own, cut to its
// 255-byte record field when copied.
class CKVXCONSOLEPATH : public osv::kvx::ValueText<73, 0, 255> {};

// A label's file name: at most 260 bytes.
class CKVXFILENAME : public osv::kvx::ValueText<83, 260, 0> {};

// The text a label carries for readers without the system; starts as the
// library's "LabelInfo" setting.
class CKVXLABELINFO : public osv::kvx::ValueText<84, 0, 0> {
  public:
    CKVXLABELINFO();
};

// ---- bytes -------------------------------------------------------------------

// A 16-byte symmetric key, zero until set; wiped when destroyed.
class CKVXSYMKEY {
  public:
    static constexpr std::int16_t kClassNumber = 74;
    static constexpr std::size_t kKeyLength = 16;

    CKVXSYMKEY() = default;
    CKVXSYMKEY(const CKVXSYMKEY&) = default;
    CKVXSYMKEY& operator=(const CKVXSYMKEY&) = default;
    ~CKVXSYMKEY();

    // Copies kKeyLength bytes.
    void Set(const std::uint8_t* bytes);
    std::uint16_t GetLength() const { return kKeyLength; }
    // The key's bytes in place.
    std::uint8_t* GetBytes() { return key_.data(); }
    const std::uint8_t* GetBytes() const { return key_.data(); }
    // Overwrites the key with zeros.
    void Clear();
    bool IsZero() const;

  private:
    std::array<std::uint8_t, kKeyLength> key_{};
};

// Owned signature bytes with a 16-bit length; empty at first.
class CKVXSIGNATURE {
  public:
    static constexpr std::int16_t kClassNumber = 67;

    void Set(const std::uint8_t* bytes, std::uint16_t length);
    // Null when empty.
    const std::uint8_t* GetBytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::uint16_t GetLength() const { return static_cast<std::uint16_t>(bytes_.size()); }
    void Clear() { bytes_.clear(); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// ---- passwords ------------------------------------------------------------------

// A 16-byte password digest; zero at first, wiped when it goes.
class CKVXPASSHASH : public osv::kvx::SecureArray<16> {
  public:
    static constexpr std::int16_t kClassNumber = 3;
};

// A password as the library handles it: its text in a 256-byte buffer that
// was zero-filled before the text went in, so the bytes after the terminator
// are zero (the digest runs over all 256). At most 255 bytes of UTF-8; empty
// at first; wiped when it goes.
class CKVXPASSWORD {
  public:
    static constexpr std::int16_t kClassNumber = 26;
    static constexpr std::size_t kBufferSize = 256;
    static constexpr std::size_t kMaxLength = kBufferSize - 1;

    // The text of a caller's 256-byte password field, up to its first zero.
    // A field without a zero holds no password the library can take: code 2,
    // reason 78 (the new-password rules), and the buffer stays empty.
    void SetFromField(const char* field);
    // A text up to its first zero byte; longer than 255 bytes: code 2,
    // reason 78, the buffer stays as it was.
    void Set(std::string_view text);
    void Clear() { buffer_.wipe(); }

    // The text, up to its terminator.
    std::string_view Get() const;
    std::size_t GetLength() const { return Get().size(); }
    bool IsEmpty() const { return buffer_->front() == 0; }
    // The whole 256-byte buffer.
    const std::array<std::uint8_t, kBufferSize>& Buffer() const { return *buffer_; }

    // Folds the text to lower case (simple Unicode mapping) in place, the
    // bytes after it zero. Lower-casing may lengthen UTF-8: a folded text
    // over 255 bytes is refused with code 2, reason 78, unchanged.
    void FoldToLower();
    // Whether a byte of the text is above 0x7F.
    bool HasHighBytes() const;

  private:
    osv::kvx::SecureArray<kBufferSize> buffer_;
};

namespace osv::kvx {

// The password rules of the workstation configuration.
struct PasswordRules {
    std::uint16_t minLength = 0;
    bool lettersAndDigits = false;
    bool mixedCase = false;
    bool caseSensitive = true;
};

}  // namespace osv::kvx

// The password rules as a check on a new password (class 78).
class CKVXNEWPASSWORD {
  public:
    static constexpr std::int16_t kClassNumber = 78;

    // Passes, or throws code 2 reason 78 when the password breaks a rule:
    // fewer characters than the minimum length; with letters and digits, no
    // letter or nothing but letters (digits and punctuation count alike);
    // with mixed case, no upper- or no lower-case letter. Without case
    // sensitivity the password is folded to lower case first, in the
    // caller's buffer, so every later use sees the folded text (and mixed
    // case then refuses every password).
    static void Check(CKVXPASSWORD& password, const osv::kvx::PasswordRules& rules);
};

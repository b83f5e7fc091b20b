#pragma once
// The two outside objects the kernel may call on: the per-user key provider
// and the converter of user records of older versions. Each is a plug-in
// registered per process; without one registered, creating it reports "not
// available" (a null object), which the callers handle as the system does
// when the object is absent. Tests register fakes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace osv::kvx {

// An outside key provider, held by a user object while it is in use.
class KeyProviderInterface {
  public:
    virtual ~KeyProviderInterface() = default;
    // The provider interface of this object as a reference of the caller's
    // own (what a copy of the user object holds); null when it has none.
    virtual std::shared_ptr<KeyProviderInterface> ProviderInterface() = 0;
    // The provider's keys for a user (the interface's first method): from
    // the user's provider data, fills the 2708-byte block with the u16
    // lengths of two keys at 0 and 2 and the keys at 52 and 180. A negative
    // result is a failure (an HRESULT); a provider without the method
    // answers "not implemented".
    virtual std::int32_t GetUserKeys(const std::uint8_t* data, std::uint8_t* block,
                                     std::uint32_t dataLength) {
        (void)data;
        (void)block;
        (void)dataLength;
        return kNotImplemented;
    }

    static constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
    static constexpr std::size_t kKeyBlockSize = 2708;
    static constexpr std::size_t kFirstKeyAt = 52;
    static constexpr std::size_t kSecondKeyAt = 180;
};

using KeyProviderFactory =
    std::function<std::shared_ptr<KeyProviderInterface>(const std::array<std::uint8_t, 16>& classId)>;

// Registers the factory of key providers for this process (an empty one
// takes it away again).
void registerKeyProvider(KeyProviderFactory factory);
// The provider of that class identifier; null when none is available.
std::shared_ptr<KeyProviderInterface> createKeyProvider(const std::array<std::uint8_t, 16>& classId);

// The converter of records of older versions: one method per database type,
// in the order of the plug-in's interface (user, mini, configuration, delete
// list, history). Each converts the record at `in` (inSize bytes, 8192, from
// its prefix on) into a record of the current version at `out` (outRoom
// bytes, 8192). A negative result is a failure; a converter that does not
// know a type answers "not available".
class RecordConverter {
  public:
    virtual ~RecordConverter() = default;
    virtual int ConvertUser(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                            std::uint32_t outRoom) = 0;
    virtual int ConvertMini(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                            std::uint32_t outRoom);
    virtual int ConvertConfig(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                              std::uint32_t outRoom);
    virtual int ConvertDeleteList(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                                  std::uint32_t outRoom);
    virtual int ConvertHistory(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                               std::uint32_t outRoom);

    // CLASS_E_CLASSNOTAVAILABLE, as a converter answers for what it lacks.
    static constexpr int kNotAvailable = static_cast<int>(0x80040111u);
};

// Calls the converter's method for a database type code (3001 user, 3002
// mini, 3003 configuration, 3005 delete list, 3004 history); any other type
// gets "not available".
int convertRecordOfType(RecordConverter& converter, std::uint16_t typeCode, const std::uint8_t* in,
                        std::uint32_t inSize, std::uint8_t* out, std::uint32_t outRoom);

using RecordConverterFactory = std::function<std::unique_ptr<RecordConverter>()>;

// Registers the converter's factory; `releaseUnused`, when given, lets the
// plug-in unload what no converter object uses any more.
void registerRecordConverter(RecordConverterFactory factory, std::function<void()> releaseUnused = {});
// A new converter; null when none is available.
std::unique_ptr<RecordConverter> createRecordConverter();
// Asks the plug-ins to let go of what is no longer in use (the start of the
// library does, after a start that may have converted records).
void releaseUnusedPlugins();

}  // namespace osv::kvx

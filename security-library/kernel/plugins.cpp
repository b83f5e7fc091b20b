/*
 * Holds the process-wide registrations of the key provider and the record converter, and creates
 * objects from them on request. One mutex guards the registry. Creating or releasing copies the
 * registered function under the lock and calls it after the lock is gone, so plug-in code never
 * runs while the mutex is held here.
 */
#include "security-library/kernel/plugins.h"

#include <mutex>

namespace osv::kvx {
namespace {

struct Registry {
    std::mutex mutex;
    KeyProviderFactory keyProvider;
    RecordConverterFactory recordConverter;
    std::function<void()> releaseUnusedConverters;
};

Registry& registry() {
    // Built on the first call, which the language makes thread-safe, so registration works even
    // from another file's static initialiser.
    static Registry r;
    return r;
}

}  // namespace

void registerKeyProvider(KeyProviderFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().keyProvider = std::move(factory);
}

std::shared_ptr<KeyProviderInterface> createKeyProvider(const std::array<std::uint8_t, 16>& classId) {
    // The local copy stays callable even if another thread replaces the registration meanwhile. It
    // also lets a factory call back into this registry without deadlocking on the mutex.
    KeyProviderFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        factory = registry().keyProvider;
    }
    return factory ? factory(classId) : nullptr;
}

void registerRecordConverter(RecordConverterFactory factory, std::function<void()> releaseUnused) {
    std::lock_guard lock(registry().mutex);
    registry().recordConverter = std::move(factory);
    // Both functions are replaced together under one lock. Registering without a release function
    // therefore clears the earlier one.
    registry().releaseUnusedConverters = std::move(releaseUnused);
}

std::unique_ptr<RecordConverter> createRecordConverter() {
    RecordConverterFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        factory = registry().recordConverter;
    }
    return factory ? factory() : nullptr;
}

// These defaults let a converter implement only the types it knows; ConvertUser alone has none and
// must be supplied. The answer is negative as an int, so a caller testing for less than 0 sees a
// failure.
int RecordConverter::ConvertMini(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
    return kNotAvailable;
}
int RecordConverter::ConvertConfig(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
    return kNotAvailable;
}
int RecordConverter::ConvertDeleteList(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
    return kNotAvailable;
}
int RecordConverter::ConvertHistory(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
    return kNotAvailable;
}

int convertRecordOfType(RecordConverter& converter, std::uint16_t typeCode, const std::uint8_t* in,
                        std::uint32_t inSize, std::uint8_t* out, std::uint32_t outRoom) {
    // The cases follow the order of the converter's methods, which puts the delete list (3005)
    // before the history (3004).
    switch (typeCode) {
        case 3001:
            return converter.ConvertUser(in, inSize, out, outRoom);
        case 3002:
            return converter.ConvertMini(in, inSize, out, outRoom);
        case 3003:
            return converter.ConvertConfig(in, inSize, out, outRoom);
        case 3005:
            return converter.ConvertDeleteList(in, inSize, out, outRoom);
        case 3004:
            return converter.ConvertHistory(in, inSize, out, outRoom);
        default:
            return RecordConverter::kNotAvailable;
    }
}

void releaseUnusedPlugins() {
    std::function<void()> release;
    {
        std::lock_guard lock(registry().mutex);
        release = registry().releaseUnusedConverters;
    }
    if (release) release();
}

}  // namespace osv::kvx

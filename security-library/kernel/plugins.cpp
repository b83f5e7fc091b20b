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
    static Registry r;
    return r;
}

}  // namespace

void registerKeyProvider(KeyProviderFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().keyProvider = std::move(factory);
}

std::shared_ptr<KeyProviderInterface> createKeyProvider(const std::array<std::uint8_t, 16>& classId) {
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

void releaseUnusedPlugins() {
    std::function<void()> release;
    {
        std::lock_guard lock(registry().mutex);
        release = registry().releaseUnusedConverters;
    }
    if (release) release();
}

}  // namespace osv::kvx

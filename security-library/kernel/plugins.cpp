#include "security-library/kernel/plugins.h"

#include <mutex>

namespace osv::kvx {
namespace {

struct Registry {
    std::mutex mutex;
    KeyProviderFactory keyProvider;
    RecordConverterFactory recordConverter;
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

void registerRecordConverter(RecordConverterFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().recordConverter = std::move(factory);
}

std::unique_ptr<RecordConverter> createRecordConverter() {
    RecordConverterFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        factory = registry().recordConverter;
    }
    return factory ? factory() : nullptr;
}

}  // namespace osv::kvx

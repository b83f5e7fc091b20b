// The special-item provider of a builder without the generators.
#include "unlock-disk-builder/generated_item_provider.h"

namespace osv::tobrinel {
namespace {

// Refusing every item in setUp marks it unavailable; a write that is reached all the same fails,
// which copyOnce turns into kCopyError.
class UnavailableSpecialItems : public SpecialItemProvider {
  public:
    bool setUp(UnlockItem&) override { return false; }
    bool buildStartupFiles(q32::SysFile&, const std::vector<IncludeEntry>&, ItemTable&) override {
        // False would be taken for a failed load, so having nothing to build counts as success.
        return true;
    }
    bool write(const UnlockItem&, ItemTable&, q32::Volume&, std::string_view, std::uint32_t) override {
        return false;
    }
};

}  // namespace

std::unique_ptr<SpecialItemProvider> makeUnavailableSpecialItems() {
    return std::make_unique<UnavailableSpecialItems>();
}

}  // namespace osv::tobrinel

#include "security-library/kernel/shared_user_block.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/win/text.h"

namespace osv::kvx {
namespace {

static_assert(std::endian::native == std::endian::little, "the sequence word is read in place");
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free,
              "the sequence word is shared between processes");

// How long a writer may leave the block half written before the others go on
// without it: far longer than copying 142 bytes takes, so only a writer that
// died in the middle runs into it.
constexpr auto kAbandonedAfter = std::chrono::seconds(1);

constexpr std::size_t kUserIndexNameAt = 116;
constexpr std::size_t kMiniIndexNameAt = 129;
constexpr std::size_t kIndexNameField = 13;

std::size_t indexFieldAt(SharedIndex which) {
    return which == SharedIndex::User ? kUserIndexNameAt : kMiniIndexNameAt;
}

void writeIndexNameField(std::uint8_t* block, SharedIndex which, std::string_view name) {
    win::copyToField(std::span<std::uint8_t>(block + indexFieldAt(which), kIndexNameField), name);
}

}  // namespace

std::unique_ptr<SharedUserBlock> SharedUserBlock::openOrCreate() {
    auto memory = win::SharedMemory::openOrCreate(
        kSharedBlockName, kSharedBlockMappingSize, [](std::span<std::byte> fresh) {
            auto* p = reinterpret_cast<std::uint8_t*>(fresh.data());
            writeIndexNameField(p, SharedIndex::User, "KVX00000.USR");
            writeIndexNameField(p, SharedIndex::Mini, "KVX00000.MIN");
        });
    return std::unique_ptr<SharedUserBlock>(new SharedUserBlock(std::move(memory)));
}

namespace {

std::atomic_ref<std::uint32_t> sequenceOf(std::uint8_t* block) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(block + kSharedBlockSequenceOffset));
}

// Tells an abandoned change from one under way: the word has stayed at the
// same odd value for kAbandonedAfter. Another odd value is another change,
// whose writer gets its own time.
class AbandonedChange {
  public:
    bool seen(std::uint32_t odd) {
        const auto now = std::chrono::steady_clock::now();
        if (!since_ || odd != value_) {
            value_ = odd;
            since_ = now;
            return false;
        }
        return now - *since_ >= kAbandonedAfter;
    }

  private:
    std::uint32_t value_ = 0;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

}  // namespace

template <class Change>
void SharedUserBlock::change(Change&& apply) {
    auto seq = sequenceOf(bytes());
    AbandonedChange abandoned;
    std::uint32_t s = seq.load(std::memory_order_relaxed);
    std::uint32_t mine;
    for (;;) {
        if ((s & 1) == 0) {
            if (seq.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) {
                mine = s + 1;
                break;
            }
            continue;
        }
        if (abandoned.seen(s)) {
            // Its writer died half way: take the change over (still odd).
            if (seq.compare_exchange_weak(s, s + 2, std::memory_order_acq_rel)) {
                mine = s + 2;
                break;
            }
            continue;
        }
        std::this_thread::yield();
        s = seq.load(std::memory_order_relaxed);
    }
    // The exchange above is acquire as well: none of the writes below moves
    // before the word turned odd.
    apply(bytes());
    seq.store(mine + 1, std::memory_order_release);
}

Wiped<KVXSharedBlock> SharedUserBlock::snapshot() const {
    auto seq = sequenceOf(bytes());
    AbandonedChange abandoned;
    SecureArray<kSharedBlockSize> copy;
    for (;;) {
        std::uint32_t before = seq.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            if (!abandoned.seen(before)) {
                std::this_thread::yield();
                continue;
            }
            // Its writer died half way: end the change for it, as a writer
            // taking it over would, so that nobody waits for it again.
            if (!seq.compare_exchange_strong(before, before + 1, std::memory_order_acq_rel)) continue;
            before += 1;
        }
        std::memcpy(copy->data(), bytes(), kSharedBlockSize);
        // A read-modify-write with release order: none of the reads above
        // moves after this second look at the word.
        if (seq.fetch_add(0, std::memory_order_acq_rel) == before) break;
    }
    return Wiped<KVXSharedBlock>(layout::decode(kSharedBlockLayout, copy->data()));
}

bool SharedUserBlock::readUser(std::string& name, SecureArray<kPasswordDigestSize>& digest) const {
    const Wiped<KVXSharedBlock> block = snapshot();
    if (block->userName[0] == 0) return false;
    name = win::readField(std::span<const std::uint8_t>(block->userName));
    *digest = block->passwordDigest;
    return true;
}

void SharedUserBlock::writeUser(std::string_view name, const std::uint8_t* digest) {
    change([&](std::uint8_t* p) {
        win::copyToField(std::span<std::uint8_t>(p, 100), name, win::FieldEnd::Unterminated);
        std::memcpy(p + 100, digest, kPasswordDigestSize);
    });
}

bool SharedUserBlock::clearUserIfNamed(std::string_view name) {
    bool cleared = false;
    change([&](std::uint8_t* p) {
        if (name.empty() || win::readField(std::span<const std::uint8_t>(p, 100)) != name) return;
        std::memset(p, 0, 100 + kPasswordDigestSize);
        cleared = true;
    });
    return cleared;
}

std::string SharedUserBlock::indexName(SharedIndex which) const {
    const Wiped<KVXSharedBlock> block = snapshot();
    const auto& field = which == SharedIndex::User ? block->userIndexName : block->miniIndexName;
    return win::readField(std::span<const std::uint8_t>(field));
}

void SharedUserBlock::setIndexName(SharedIndex which, std::string_view name) {
    change([&](std::uint8_t* p) { writeIndexNameField(p, which, name); });
}

}  // namespace osv::kvx

#include "security-library/protection/secure_file_body.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_rewrite.h"

namespace osv::kvx {

namespace {

// One cipher of the chain: its request, its own copy of the keys (the
// dispatcher masks a 40-bit key in place) and its output buffer.
struct Stage {
    tdKVXCRYPT rq{};
    win::SecureBytes keys;
    win::SecureBytes output = win::SecureBytes(kBodyOutputRoom);
    bool started = false;
};

// Each cipher call holds the library's lock, as the exported cipher calls
// do: the agent's threads share the kernel's toolkit.
class Chain {
  public:
    Chain(KernelCrypto& crypto, std::vector<BodyCipher> ciphers) : crypto_(crypto), stages_(ciphers.size()) {
        for (std::size_t i = 0; i < ciphers.size(); ++i) {
            Stage& s = stages_[i];
            s.keys.assign(ciphers[i].keys.begin(), ciphers[i].keys.end());
            s.rq.method = ciphers[i].method;
            s.rq.direction = ciphers[i].encrypt ? 1 : 0;
            s.rq.key = s.keys.data();
            s.rq.keyLength = 16;
            s.rq.iv = s.keys.data() + 16;
            s.rq.ivLength = 16;
        }
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    // Requests still running are ended, so their objects are freed; what
    // they make is dropped.
    ~Chain() {
        for (Stage& s : stages_) {
            if (!s.started) continue;
            s.rq.output = s.output.data();
            s.rq.outputRoom = static_cast<std::uint16_t>(s.output.size());
            try {
                ExportLock lock;
                crypto_.CryptoFinal(&s.rq);
            } catch (const CKVXException&) {
            }
        }
    }

    bool start() {
        for (Stage& s : stages_) {
            try {
                ExportLock lock;
                crypto_.CryptoInit(&s.rq);
            } catch (const CKVXException&) {
                return false;
            }
            s.started = true;
        }
        return true;
    }

    // Runs bytes through every stage (an update each); the last stage
    // writes straight to `out`, which has room for kBodyOutputRoom bytes,
    // sparing a copy of every byte. False on a cipher failure.
    bool update(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t& produced) {
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            Stage& s = stages_[i];
            s.rq.input = in;
            s.rq.inputLength = static_cast<std::uint16_t>(n);
            s.rq.output = i + 1 == stages_.size() ? out : s.output.data();
            s.rq.outputRoom = static_cast<std::uint16_t>(kBodyOutputRoom);
            try {
                ExportLock lock;
                crypto_.CryptoUpdate(&s.rq);
            } catch (const CKVXException&) {
                s.started = false;  // a failed update leaves no objects
                return false;
            }
            in = s.rq.output;
            n = s.rq.outputProduced;
        }
        produced = n;
        return true;
    }

    // Ends every stage in turn, each one's last bytes going through the
    // stages after it; the bytes to write go to `write`.
    template <class Write>
    bool finish(Write&& write) {
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            Stage& s = stages_[i];
            s.rq.output = s.output.data();
            s.rq.outputRoom = static_cast<std::uint16_t>(s.output.size());
            s.started = false;
            try {
                ExportLock lock;
                crypto_.CryptoFinal(&s.rq);
            } catch (const CKVXException&) {
                return false;
            }
            const std::uint8_t* bytes = s.output.data();
            std::size_t n = s.rq.outputProduced;
            for (std::size_t j = i + 1; j < stages_.size() && n > 0; ++j) {
                Stage& t = stages_[j];
                t.rq.input = bytes;
                t.rq.inputLength = static_cast<std::uint16_t>(n);
                t.rq.output = t.output.data();
                t.rq.outputRoom = static_cast<std::uint16_t>(t.output.size());
                try {
                    ExportLock lock;
                    crypto_.CryptoUpdate(&t.rq);
                } catch (const CKVXException&) {
                    t.started = false;
                    return false;
                }
                bytes = t.output.data();
                n = t.rq.outputProduced;
            }
            if (n > 0 && !write(bytes, n)) return false;
        }
        return true;
    }

  private:
    KernelCrypto& crypto_;
    std::vector<Stage> stages_;
};

// Reads and writes go in batches of up to 1 MiB (fewer calls, and few
// hand-overs to the cipher's thread); the cipher, the progress and the cancel
// still go chunk by chunk.
constexpr std::size_t kChunksPerBatch = 256;

// One batch: the bytes read, and what the cipher made of them. Both buffers
// are wiped when they go: one or the other holds plaintext.
struct Batch {
    explicit Batch(std::size_t chunks) : input(kBodyChunk * chunks), output(kBodyOutputRoom * chunks) {}
    win::SecureBytes input;
    win::SecureBytes output;
    std::size_t read = 0;
    std::size_t produced = 0;
};

// The batch's input through the chain, chunk by chunk, the last stage
// writing straight into the batch's output (no copy of every byte).
bool cipherBatch(Chain& chain, Batch& b) {
    b.produced = 0;
    for (std::size_t used = 0; used < b.read; used += kBodyChunk) {
        const std::size_t piece = std::min(kBodyChunk, b.read - used);
        std::size_t made = 0;
        if (!chain.update(b.input.data() + used, piece, b.output.data() + b.produced, made)) return false;
        b.produced += made;
    }
    return true;
}

// Runs the cipher of one batch at a time on a thread of its own, so that
// the caller's thread writes the batch before and reads the batch after
// meanwhile: a large file costs about its cipher alone, not the cipher plus
// the reads and writes. All reads, writes and progress stay on the caller's
// thread, in the same order as without it.
class CipherThread {
  public:
    explicit CipherThread(Chain& chain) : chain_(chain), thread_([this] { run(); }) {}
    // Waits for a batch still being ciphered: its buffers outlive this.
    ~CipherThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    CipherThread(const CipherThread&) = delete;
    CipherThread& operator=(const CipherThread&) = delete;

    void start(Batch& b) {
        {
            std::lock_guard lock(mutex_);
            job_ = &b;
            done_ = false;
        }
        changed_.notify_all();
    }
    // Waits for the batch started last: false on a cipher failure.
    bool finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        return ok_;
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || job_ != nullptr; });
            if (job_ == nullptr) return;
            Batch* b = std::exchange(job_, nullptr);
            lock.unlock();
            bool ok = false;
            try {
                ok = cipherBatch(chain_, *b);
            } catch (...) {
                // Told as a failed cipher: nothing may escape this thread.
            }
            lock.lock();
            ok_ = ok;
            done_ = true;
            changed_.notify_all();
        }
    }

    Chain& chain_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Batch* job_ = nullptr;
    bool done_ = false;
    bool ok_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is set up
};

std::uint16_t runChain(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                       std::vector<BodyCipher> ciphers, const ChunkProgress& progress,
                       std::uint64_t doneFrom) {
    Chain chain(crypto, std::move(ciphers));
    if (!chain.start()) return kSecureFailed;
    // Batches no larger than the body: a small file needs no large buffers,
    // and one that fits in a single batch needs no second one (its read finds
    // the end) and no thread.
    std::size_t chunks = kChunksPerBatch;
    struct stat st {};
    if (::fstat(source, &st) == 0) {
        const auto body = static_cast<std::size_t>(std::max<off_t>(st.st_size - from, 1));
        chunks = std::min(chunks, (body + kBodyChunk - 1) / kBodyChunk);
    }
    const bool oneBatch =
        chunks < kChunksPerBatch || st.st_size - from == static_cast<off_t>(chunks * kBodyChunk);
    Batch first(chunks);
    Batch second(oneBatch ? 1 : chunks);
    Batch* current = &first;
    Batch* other = &second;
    off_t in = from;
    auto read = [&](Batch& b) {
        const ssize_t n = readUpTo(source, b.input.data(), b.input.size(), in);
        if (n < 0) return false;
        b.read = static_cast<std::size_t>(n);
        in += n;
        return true;
    };
    auto write = [&](Batch& b) {
        if (b.produced == 0) return true;
        if (!writeAllAt(target, b.output.data(), b.produced, at)) return false;
        // On its way to the disk while the next batch is ciphered: the sync
        // that follows the body finds little left to write.
        ::sync_file_range(target, at, static_cast<off_t>(b.produced), SYNC_FILE_RANGE_WRITE);
        at += static_cast<off_t>(b.produced);
        b.produced = 0;
        return true;
    };
    std::uint64_t done = doneFrom;
    auto report = [&](const Batch& b) {
        for (std::size_t used = 0; used < b.read; used += kBodyChunk) {
            done += std::min(kBodyChunk, b.read - used);
            if (progress && !progress(done)) return false;
        }
        return true;
    };

    if (!read(*current)) return kSecureFailed;
    // More than one batch: the cipher gets a thread of its own. Not when the
    // caller holds the library's lock, which the cipher takes for each chunk.
    std::optional<CipherThread> worker;
    if (!oneBatch && current->read == current->input.size() && !holdsExportLock()) {
        try {
            worker.emplace(chain);
        } catch (const std::system_error&) {
            // No thread to be had: the cipher runs on this one.
        }
    }
    while (current->read > 0) {
        if (worker) worker->start(*current);
        // Meanwhile the batch before is written and the next one read.
        const bool io = write(*other) && read(*other);
        const bool ciphered = worker ? worker->finish() : cipherBatch(chain, *current);
        if (!io || !ciphered || !report(*current)) return kSecureFailed;
        std::swap(current, other);
    }
    if (!write(*other)) return kSecureFailed;
    // The last bytes of each stage, at most one output room each.
    const bool finished = chain.finish([&](const std::uint8_t* bytes, std::size_t n) {
        if (n > other->output.size()) return false;
        std::memcpy(other->output.data(), bytes, n);
        other->produced = n;
        return write(*other);
    });
    return finished ? kSecureOk : kSecureFailed;
}

}  // namespace

std::uint16_t cipherBody(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                         const BodyCipher& cipher, const ChunkProgress& progress, std::uint64_t doneFrom) {
    return runChain(crypto, source, from, target, at, {cipher}, progress, doneFrom);
}

std::uint16_t recipherBody(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                           const BodyCipher& decrypt, const BodyCipher& encrypt,
                           const ChunkProgress& progress, std::uint64_t doneFrom) {
    return runChain(crypto, source, from, target, at, {decrypt, encrypt}, progress, doneFrom);
}

}  // namespace osv::kvx

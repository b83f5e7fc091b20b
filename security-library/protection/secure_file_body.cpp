#include "security-library/protection/secure_file_body.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// Reads and writes go in batches of several chunks (fewer calls); the
// cipher, the progress and the cancel still go chunk by chunk.
constexpr std::size_t kChunksPerBatch = 16;

std::uint16_t runChain(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                       std::vector<BodyCipher> ciphers, const ChunkProgress& progress,
                       std::uint64_t doneFrom) {
    Chain chain(crypto, std::move(ciphers));
    if (!chain.start()) return kSecureFailed;
    win::SecureBytes input(kBodyChunk * kChunksPerBatch);
    // What the cipher made of one batch of input, written as one. Wiped when
    // it goes, as the input is: it holds plaintext when decrypting.
    win::SecureBytes batch(kBodyOutputRoom * kChunksPerBatch);
    std::size_t filled = 0;
    auto flush = [&] {
        if (filled == 0) return true;
        if (!writeAllAt(target, batch.data(), filled, at)) return false;
        at += static_cast<off_t>(filled);
        filled = 0;
        return true;
    };
    std::uint64_t done = doneFrom;
    for (off_t in = from;;) {
        const ssize_t n = readUpTo(source, input.data(), input.size(), in);
        if (n < 0) return kSecureFailed;
        if (n == 0) break;
        for (std::size_t used = 0; used < static_cast<std::size_t>(n); used += kBodyChunk) {
            const std::size_t piece = std::min(kBodyChunk, static_cast<std::size_t>(n) - used);
            std::size_t produced = 0;
            if (!chain.update(input.data() + used, piece, batch.data() + filled, produced))
                return kSecureFailed;
            filled += produced;
            done += piece;
            if (progress && !progress(done)) return kSecureFailed;
        }
        if (!flush()) return kSecureFailed;
        in += n;
    }
    // The last bytes of each stage, at most one output room each, after the
    // batch is written.
    const bool finished = chain.finish([&](const std::uint8_t* bytes, std::size_t n) {
        if (n > batch.size() - filled) return false;
        std::memcpy(batch.data() + filled, bytes, n);
        filled += n;
        return true;
    });
    return finished && flush() ? kSecureOk : kSecureFailed;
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

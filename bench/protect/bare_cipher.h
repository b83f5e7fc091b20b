#pragma once
// What the benchmarks of protected files measure against: the cipher
// dispatcher over the same bytes in memory, and the timing helpers they
// share.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "security-library/kvx.h"

class CKVXKernel;

namespace osv::bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
// The middle value (of an odd count; the upper middle of an even one).
double median(std::vector<double> values);

// The dispatcher running `method` with the label's key and IV over `in`, in
// pieces of `piece` bytes with `room` bytes of output each, into `out`:
// the seconds it took; `made` is the number of bytes it produced.
double bareCipher(CKVXKernel& kernel, std::uint16_t method, bool encrypt, const tdKVXLABELKEYS& keys,
                  const std::uint8_t* in, std::size_t inSize, std::vector<std::uint8_t>& out,
                  std::size_t& made, std::size_t piece = 4096, std::size_t room = 6144);

// The name of the file system `folder` lies on ("tmpfs", "ext4", ...), its
// magic number in hex when unknown.
std::string fileSystemOf(const std::string& folder);

// Bytes of a fixed pseudo-random sequence.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed = 1);

// A new label of the current user for `method`, and its key and IV, for the
// life of the object. Throws std::runtime_error when the library refuses.
class BenchLabel {
  public:
    explicit BenchLabel(std::uint16_t method);
    ~BenchLabel();
    BenchLabel(const BenchLabel&) = delete;
    BenchLabel& operator=(const BenchLabel&) = delete;

    tdKVXFILE* handle() { return &handle_; }
    const tdKVXLABELKEYS& keys() const { return keys_; }

  private:
    tdKVXFILE handle_{};
    tdKVXLABELKEYS keys_{};
};

}  // namespace osv::bench

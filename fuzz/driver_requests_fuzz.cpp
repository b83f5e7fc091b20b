// The driver's control calls as any local program may send them: a run of
// calls from the agent and from two other processes, with any operation,
// any declared sizes and rooms, and any input. The core must answer each
// without reading or writing outside what it was given, never hand back more
// than the caller's rooms, and stop cleanly afterwards.
//
// Input: calls back to back, each
//   caller (1 byte: 0 the agent, 1 and 2 other programs), operation (1 byte:
//   1-66, anything else an unknown control code), inDeclared, outDeclared,
//   inRoom, outRoom (2 bytes each, little-endian), input length (2 bytes) and
//   input, output length (1 byte) and output.
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "platform/driver/driver_core.h"
#include "platform/driver/protocol.h"
#include "platform/driver/window_notifier.h"
#include "platform/win/byte_order.h"

using namespace osv::driver;

namespace {

constexpr int kMaxCalls = 24;

class Cursor {
  public:
    Cursor(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    std::uint8_t u8() { return left_ ? (--left_, *p_++) : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    Bytes bytes(std::size_t n) {
        n = std::min(n, left_);
        Bytes b(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return b;
    }

  private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// The queue a ready call of the agent waits on; nothing for calls that never
// wait.
std::optional<std::size_t> waitsOn(Op op) {
    switch (op) {
        case Op::ReadyToEncrypt:
            return static_cast<std::size_t>(Queue::kEncrypt);
        case Op::ReadyToDecrypt:
            return static_cast<std::size_t>(Queue::kDecrypt);
        case Op::ReadyToACL:
            return static_cast<std::size_t>(Queue::kAccess);
        case Op::ReadyToSecureDir:
            return static_cast<std::size_t>(Queue::kFolder);
        case Op::ReadyToCallKVXSAFE:
            return static_cast<std::size_t>(Queue::kStream);
        default:
            return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RecordingNotifier notifier;
    DriverCore core(notifier);
    // The agent must be a live process: the core watches it end.
    const pid_t callers[3] = {::getpid(), 4242, 4343};

    Cursor in(data, size);
    for (int i = 0; i < kMaxCalls && !in.empty(); ++i) {
        const Caller caller{callers[in.u8() % 3]};
        const std::uint8_t number = in.u8();
        IoRequest request;
        request.code = number >= 1 && number <= kOperationCount ? controlCode(static_cast<Op>(number))
                                                                : 0xA6400000u + number;
        request.inDeclared = in.u16();
        request.outDeclared = in.u16();
        request.inRoom = in.u16();
        request.outRoom = in.u16();
        request.in = in.bytes(in.u16());
        request.out = in.bytes(in.u8());

        // The agent's ready calls wait for a request, the vantor ones until
        // shut down: only ask when the call can return.
        if (const auto op = opFromControlCode(request.code); op && caller.pid == callers[0]) {
            if (*op == Op::ReadyToCallVantor || *op == Op::ReadyToProtect) continue;
            if (const auto queue = waitsOn(*op); queue && core.snapshot().queued[*queue] == 0) continue;
        }
        const IoReply reply = core.handle(caller, request);
        OSV_FUZZ_CHECK(reply.in.size() <= request.inRoom && reply.out.size() <= request.outRoom);
        if (!reply.ok) OSV_FUZZ_CHECK(reply.in.empty() && reply.out.empty());
        // The reply crosses the wire as it is.
        const Bytes wire = reply.encode();
        const auto back = IoReply::decode(wire.data(), wire.size());
        OSV_FUZZ_CHECK(back && back->ok == reply.ok && back->in == reply.in && back->out == reply.out);
    }
    const DriverSnapshot s = core.snapshot();
    for (const auto& f : s.files) OSV_FUZZ_CHECK(!f.path.empty() && f.path.front() == '/');
    core.stop();
    return 0;
}

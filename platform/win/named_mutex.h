#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// How a wait for a named mutex ended.
enum class LockResult {
    Acquired,   // the caller owns the mutex now
    Abandoned,  // the caller owns it, but its previous owner died holding it
    Timeout,    // not obtained within the time given
    Failed,     // the mutex is unusable (or too deeply nested)
};

// A named mutex shared by every process of the machine root, with the
// semantics of a Windows mutex: owned by a thread, recursive (each lock needs
// its unlock), released by its owner only, and handed on marked abandoned when
// the owning thread or process dies. It is a process-shared, robust, recursive
// pthread mutex living in named shared memory ("mutex.<name>").
class OSV_WIN_API NamedMutex {
  public:
    static constexpr std::chrono::milliseconds kInfinite{-1};

    NamedMutex();
    ~NamedMutex();
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;

    // Opens the mutex of this name, creating it (not owned) when no process
    // holds it. Throws std::system_error when its shared memory cannot be
    // opened (an unusable or foreign run/ folder, an object too small).
    static NamedMutex openOrCreate(std::string_view name);

    bool valid() const { return state_ != nullptr; }
    // Whether this call created the mutex (false: it already existed).
    bool created() const;

    // Waits at most `timeout` (kInfinite: without limit; 0: just tries).
    LockResult lock(std::chrono::milliseconds timeout = kInfinite);
    // Releases one level of ownership. False when the calling thread does not
    // own the mutex: a release by anyone else is refused.
    bool unlock();

  private:
    void reset() noexcept;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace osv::win

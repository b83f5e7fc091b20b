#pragma once
// A kernel of this process's own for a scope, started: it takes over the user
// logged on in the system, and the previous kernel comes back at the end.
#include <memory>

#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {

class OwnKernel {
  public:
    OwnKernel() : kernel_(std::make_unique<CKVXKernel>()) {
        previous_ = osv::kvx::replaceKernel(kernel_.get());
        tdKVXVALIDATE status{};
        KVXIntlInit(1, &status);
    }
    ~OwnKernel() {
        while (kernel_->StartCount > 0) kernel_->Term();
        osv::kvx::replaceKernel(previous_);
    }
    OwnKernel(const OwnKernel&) = delete;
    OwnKernel& operator=(const OwnKernel&) = delete;

  private:
    std::unique_ptr<CKVXKernel> kernel_;
    CKVXKernel* previous_ = nullptr;
};

}  // namespace osv::kvx::testing

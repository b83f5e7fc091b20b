// CKVXKernel::Init and Term; KVXIntlInit, KVXTerm, KVXCreateNewKernel and the
// boot-safe value.
#include "security-library/kernel/kernel_start.h"

#include <atomic>
#include <exception>
#include <new>
#include <system_error>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/library_sections.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/plugins.h"

namespace kvx = osv::kvx;

namespace osv::kvx {
namespace {

std::atomic<InitStepHook> initStepHook{nullptr};
std::atomic<StartupLogonStep> startupLogonStep{nullptr};

void step(int number) {
    if (InitStepHook hook = initStepHook.load()) hook(number);
}

}  // namespace

void setInitStepHook(InitStepHook hook) {
    initStepHook.store(hook);
}

void setStartupLogonStep(StartupLogonStep logon) {
    startupLogonStep.store(logon);
}

namespace {

int runStartupLogon(CKVXKernel& kernel, tdKVXVALIDATE* status) {
    StartupLogonStep logon = startupLogonStep.load();
    return logon ? logon(kernel, status) : StartupLogon(kernel, status);
}

}  // namespace

}  // namespace osv::kvx

int CKVXKernel::Init() {
    int result = 1;
    if (!Initialised) {
        try {
            result = startOnce();
        } catch (const CKVXException&) {
            releaseStart();
            return 0;
        } catch (int) {
            releaseStart();
            return 0;
        } catch (const std::bad_alloc&) {
            releaseStart();
            throw;
        } catch (const std::exception&) {
            // A platform failure (a file or shared object that cannot be
            // used) ends the start as the library's own errors do.
            releaseStart();
            return 0;
        }
    }
    ++StartCount;
    return result;
}

int CKVXKernel::startOnce() {
    kvx::step(3);
    ReadDirectories();

    kvx::step(4);
    OpenSharedBlock();

    kvx::step(5);
    CreateDatabaseObjects();

    kvx::step(6);
    // The databases from the one that failed on stay closed; their record
    // operations answer code 29. The kernel counts as started all the same.
    tdKVXVALIDATE open{};
    const int opened = OpenDatabases(&open);

    kvx::step(7);
    // Missing, badly signed or unreadable: the configuration keeps what it
    // held (the defaults at the first start).
    Config.RecordNumber = kvx::kConfigurationRecord;
    if (ConfigDb) {
        tdKVXVALIDATE read{};
        ConfigDb->GetRecord(Config, &read, 1);
    }

    kvx::step(8);
    CreateEncoder();
    StartDate() = OpenTime;
    SeedRandom();

    kvx::step(9);
    DeletedList.Load();

    kvx::step(10);
    Initialised = 1;
    return opened;
}

void CKVXKernel::releaseStart() noexcept {
    DestroyRandom();
    DestroyEncoder();
    try {
        CloseDatabases();
    } catch (...) {
        // A file that does not close is let go with its object below.
    }
    DeleteDatabaseObjects();
    CloseSharedBlock();
    Initialised = 0;
}

bool CKVXKernel::ReadyForLogon() {
    return UserDb && MiniDb && ConfigDb && HistoryDb && DeleteListDb && HasEncoder() && HasRandom();
}

void CKVXKernel::Term() {
    if (StartCount > 0) --StartCount;
    if (StartCount > 0 || !Initialised) return;

    // A seed that cannot be saved (nobody to sign it, the database closed)
    // is not kept; the stop goes on. Out of memory, the stop finishes first.
    std::exception_ptr memory;
    try {
        SaveRandomSeed();
    } catch (const std::bad_alloc&) {
        memory = std::current_exception();
    } catch (...) {
    }

    // The process that logged its user on takes them out of the shared
    // block when it stops, unless someone else has logged on since.
    if (AuthenticatedHere && SharedBlockMapping) {
        try {
            SharedBlockMapping->clearUserIfNamed(CurrentUser.Name.Get());
        } catch (...) {
        }
        AuthenticatedHere = 0;
    }

    releaseStart();
    if (memory) std::rethrow_exception(memory);
}

extern "C" {

KVX_API int32_t KVXIntlInit(int16_t mode, tdKVXVALIDATE* status) {
    if (mode != 1) return 0;
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        // A started process holds the shared sections from now on, so what
        // other processes store there lasts while it runs.
        try {
            kvx::bootSafeValue();
        } catch (const std::system_error&) {
        }
        const int result = kernel.Init();
        // The start-up logon reports its own failure in the status block;
        // the result stays the start's.
        if (kernel.ReadyForLogon()) kvx::runStartupLogon(kernel, status);
        kvx::releaseUnusedPlugins();
        return result;
    });
}

KVX_API int32_t KVXTerm(tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        kernel.Term();
        return 1;
    });
}

KVX_API int32_t KVXCreateNewKernel(void* block, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status,
                             [&](CKVXKernel& kernel) { return kernel.CreateNewKernel(block, status); });
}

KVX_API uint32_t KVXSetBootsafePresent(uint32_t value) {
    return kvx::kernelCall(0u, [&](CKVXKernel&) {
        kvx::setBootSafeValue(value);
        return value;
    });
}

KVX_API uint32_t KVXGetBootsafePresent(void) {
    return kvx::kernelCall(0u, [](CKVXKernel&) { return kvx::bootSafeValue(); });
}

}  // extern "C"

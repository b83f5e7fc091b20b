// Every library that links the client has its own instance, and only the
// security library's copy shows the SK functions to other modules.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

struct Library {
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    const void* instance() const {
        auto f = reinterpret_cast<const void* (*)()>(dlsym(handle, "clientInstanceOfThisCopy"));
        return f ? f() : nullptr;
    }
    void* handle;
};

TEST(ClientCopies, EachLibraryHasItsOwnInstance) {
    Library a(OSV_CLIENT_COPY_A), b(OSV_CLIENT_COPY_B);
    ASSERT_TRUE(a.handle) << dlerror();
    ASSERT_TRUE(b.handle) << dlerror();
    ASSERT_NE(a.instance(), nullptr);
    EXPECT_NE(a.instance(), b.instance());
}

TEST(ClientCopies, OnlyTheExportedCopyShowsTheFunctions) {
    Library hidden(OSV_CLIENT_COPY_A), exported(OSV_CLIENT_COPY_EXPORTED);
    ASSERT_TRUE(hidden.handle && exported.handle) << dlerror();
    for (const char* name : {"SKOpen", "SKClose", "SKReadyToDecrypt", "SKProtectComplete"}) {
        EXPECT_EQ(dlsym(hidden.handle, name), nullptr) << name;
        EXPECT_NE(dlsym(exported.handle, name), nullptr) << name;
    }
}

// Loaded, used and unloaded again, as the password plug-in does with the
// security library on every call: the thread's state must not outlive the
// code that cleans it up (the process would crash at exit).
TEST(ClientCopies, UsedThenUnloadedLibraryLeavesNothingBehind) {
    for (int round = 0; round < 3; ++round) {
        Library copy(OSV_CLIENT_COPY_A);
        ASSERT_TRUE(copy.handle) << dlerror();
        auto close = reinterpret_cast<int (*)()>(dlsym(copy.handle, "closeThroughThisCopy"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close(), 0);
    }
}

}  // namespace

// Child program that loads the security library the way the password-provider
// plug-in does: load, start, stop, unload, twice over. It is linked to
// nothing of the library; each load makes the library's kernel and each
// unload deletes it, which a sanitizer build checks as the program ends.
// Says "round <n> <start result> <boot-safe value> <stop result>" for each
// round, or "failed <what>".
#include <dlfcn.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "security-library/kvx.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (int round = 1; round <= 2; ++round) {
        void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::cout << "failed " << ::dlerror() << std::endl;
            return 1;
        }
        auto init = reinterpret_cast<decltype(&KVXIntlInit)>(::dlsym(library, "KVXIntlInit"));
        auto term = reinterpret_cast<decltype(&KVXTerm)>(::dlsym(library, "KVXTerm"));
        auto setBootsafe =
            reinterpret_cast<decltype(&KVXSetBootsafePresent)>(::dlsym(library, "KVXSetBootsafePresent"));
        auto getBootsafe =
            reinterpret_cast<decltype(&KVXGetBootsafePresent)>(::dlsym(library, "KVXGetBootsafePresent"));
        if (!init || !term || !setBootsafe || !getBootsafe) {
            std::cout << "failed symbols" << std::endl;
            return 1;
        }
        tdKVXVALIDATE status{};
        const int started = init(1, &status);
        setBootsafe(static_cast<std::uint32_t>(round * 10));
        const std::uint32_t value = getBootsafe();
        const int stopped = term(&status);
        std::cout << "round " << round << " " << started << " " << value << " " << stopped << std::endl;
        if (::dlclose(library) != 0) {
            std::cout << "failed close" << std::endl;
            return 1;
        }
    }
    return 0;
}

// A password-provider plug-in that records the window each change call gets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) int32_t PPChangePasswordHwnd(uint32_t window) {
    if (const char* file = std::getenv("OSV_FAKE_CALL_LOG")) {
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "PPChangePasswordHwnd %u\n", window);
            std::fclose(out);
        }
    }
    return 0;
}

__attribute__((visibility("default"))) int32_t PPGetPasswordStatus(int32_t code) {
    return code == 3 ? 2 : 0;
}

}  // extern "C"

// The child of the rewrite kill loop: seals and opens the files named on its
// command line, one after the other, until it is killed. It says "ready" once
// it has started.
#include <cstdio>
#include <string>
#include <vector>

#include "security-library/protection/tests/support/toy_rewrites.h"

int main(int argc, char** argv) {
    using namespace osv::kvx::testing;
    std::vector<std::string> files(argv + 1, argv + argc);
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::size_t round = 0;; ++round) {
        for (const std::string& f : files) {
            // Whichever the file is now, it becomes the other.
            std::FILE* in = std::fopen(f.c_str(), "rb");
            char head[8] = {};
            const std::size_t n = in ? std::fread(head, 1, kToyMarker.size(), in) : 0;
            if (in) std::fclose(in);
            const bool sealed = n == kToyMarker.size() && std::string(head, n) == kToyMarker;
            const auto code = osv::kvx::rewriteInPlace(sealed ? toyOpenRequest(f) : toySealRequest(f));
            if (code != osv::kvx::kSecureOk) {
                std::printf("failed %u on %s\n", code, f.c_str());
                return 1;
            }
        }
    }
}

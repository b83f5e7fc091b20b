// A process that changes the protected-folder list, for the list tests:
//   add <folder> <count>   adds <folder>/F0 .. F<count-1>, then says "done"
//   churn <seed>           says "ready", then adds, marks, renames and
//                          removes folders under /churn until it is killed
// Any failed change prints "failed" and ends the process.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/win/testing/scripted_message_boxes.h"
#include "security-library/protection/secure_directory_list.h"

namespace {

bool check(int result, const tdKVXVALIDATE& status, const char* what) {
    if (result == 1) return true;
    std::printf("failed %s: %d\n", what, status.code);
    std::fflush(stdout);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    osv::testing::ScriptedMessageBoxes boxes;  // the list is created without asking anyone
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    if (mode == "add" && argc == 4) {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            const std::string folder = std::string(argv[2]) + "/F" + std::to_string(i);
            if (!check(list.Add(folder.c_str(), 0, 0, &status), status, "add")) return 1;
        }
        std::printf("done\n");
        return 0;
    }
    if (mode == "churn") {
        std::mt19937 gen(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
        std::printf("ready\n");
        std::fflush(stdout);
        auto name = [&] { return "/churn/F" + std::to_string(gen() % 12); };
        for (;;) {
            const std::string a = name();
            int ok = 1;
            switch (gen() % 5) {
                case 0:
                case 1:
                    ok = list.Add(a.c_str(), 0, 0, &status);
                    break;
                case 2:
                    ok = list.Remove(a.c_str(), &status);
                    break;
                case 3:
                    ok = list.Rename(a.c_str(), name().c_str(), &status);
                    break;
                default:
                    ok = list.LabelChanged(a.c_str(), &status);
                    break;
            }
            if (!check(ok, status, "change")) return 1;
        }
    }
    return 2;
}

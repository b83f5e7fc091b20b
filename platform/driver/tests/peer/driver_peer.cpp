// Another program talking to the driver through its own copy of the client,
// for the tests that need a second process: a second agent, a caller that is
// not the agent, a reader of the reload flag. Runs its commands in order and
// prints one line per command: the SK result, then what came back.
//   initialize WINDOW   add-folder PATH   ready-decrypt   get-bootlock
//   get-reload          set-reload        status          shutdown
//   wait                (blocks until standard input closes)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/driver/records.h"
#include "platform/win/byte_order.h"
#include "security-library/driver-client/sk_functions.h"

int main(int argc, char** argv) {
    using namespace osv::driver;
    for (int i = 1; i < argc; ++i) {
        std::string c = argv[i];
        auto arg = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (c == "initialize") {
            std::uint32_t answer = 0;
            int r = SKInitialize(static_cast<std::uint32_t>(std::strtoul(arg(), nullptr, 0)), &answer);
            std::printf("%d %u\n", r, answer);
        } else if (c == "add-folder") {
            FolderRecord f;
            f.firstPath = arg();
            std::printf("%d\n", SKAddQuivaneFolder(f.encode().data()));
        } else if (c == "ready-decrypt") {
            std::uint8_t record[kFileRequestSize] = {};
            int r = SKReadyToDecrypt(record, sizeof record);
            std::printf("%d %u\n", r, osv::win::loadU16(record + file_request::kStatus));
        } else if (c == "get-bootlock") {
            std::uint8_t record[kBootLockLogonSize] = {};
            std::uint32_t count = 0;
            int r = SKGetBootLockLogon(record, &count);
            std::printf("%d %u\n", r, count);
        } else if (c == "get-reload") {
            std::uint32_t flag = 9;
            int r = SKGetReloadFlag(&flag);
            std::printf("%d %u\n", r, flag);
        } else if (c == "set-reload") {
            std::printf("%d\n", SKSetReloadFlag());
        } else if (c == "status") {
            std::uint32_t status = 9;
            int r = SKQueryStatus(&status);
            std::printf("%d %u\n", r, status);
        } else if (c == "shutdown") {
            std::printf("%d\n", SKShutdown());
        } else if (c == "wait") {
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
        } else {
            std::fprintf(stderr, "driver_peer: unknown command %s\n", c.c_str());
            return 64;
        }
        std::fflush(stdout);
    }
    return 0;
}

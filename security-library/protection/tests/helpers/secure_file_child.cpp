// The child of the protected-file kill loop: one process of the workstation
// its parent made (OSTRIVAL_ROOT), with ALICE current. It encrypts, decrypts,
// relabels and replaces the labels of the files named on its command line,
// chosen at random from its seed, until it is killed; it says "ready" once
// its kernel is up.
//
// With --keep-inode the changes are written into the files themselves
// (CKVXSecureFile::CommitMode::KeepInode). An empty file is left as it is.
//
// Usage: kvx_secure_file_child [--keep-inode] <keys> <seed> <file>...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "security-library/kernel/tests/support/test_workstation.h"
#include "security-library/protection/label.h"
#include "security-library/protection/secure_file.h"

namespace {

bool isProtected(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[21] = {};
    in.read(head, sizeof head);
    return in.gcount() == sizeof head && std::string(head + 6, 15) == "Quenlark RKVAQN";
}

[[noreturn]] void fail(const std::string& what) {
    std::printf("failed %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const bool keepInode = argc > 1 && std::string(argv[1]) == "--keep-inode";
    if (keepInode) {
        --argc;
        ++argv;
    }
    if (argc < 4) return 64;
    const int keys = std::atoi(argv[1]);
    std::mt19937 gen(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    const std::vector<std::string> files(argv + 3, argv + argc);
    osv::kvx::testing::TestWorkstation ws(false);
    ws.becomeUser("ALICE", keys);
    std::printf("ready\n");
    std::fflush(stdout);

    CKVXSecureFile secure;
    if (keepInode) secure.SetCommitMode(CKVXSecureFile::CommitMode::KeepInode);
    for (;;) {
        const std::string& path = files[gen() % files.size()];
        tdKVXVALIDATE status{};
        tdKVXFILE label{};
        if (!KVXLabelConstructor(&label, &status)) fail("constructor");
        int ok = 0;
        if (!isProtected(path)) {
            KVXLabelNew(&label, &status);
            KVXLabelSetEncryption(&label, gen() % 2 ? 1012 : 1013, &status);
            ok = secure.Encrypt(path.c_str(), &label, nullptr, nullptr, &status);
        } else {
            switch (gen() % 3) {
                case 0:
                    ok = secure.Decrypt(path.c_str(), nullptr, nullptr, &status);
                    break;
                case 1:
                    KVXLabelNew(&label, &status);
                    KVXLabelSetEncryption(&label, gen() % 2 ? 1012 : 1013, &status);
                    ok = secure.ModifyLabel(path.c_str(), &label, nullptr, nullptr, &status);
                    break;
                default:
                    // The file's own label, read and written back re-signed.
                    std::snprintf(label.name, sizeof label.name, "%s", path.c_str());
                    label.fileHandle = -1;
                    if (!KVXLabelRead(&label, &status)) fail("read " + path);
                    ok = secure.ReplaceLabel(path.c_str(), &label, &status);
                    break;
            }
        }
        KVXLabelDestructor(&label, &status);
        if (!ok && status.code == 8) continue;  // an empty file: never encrypted
        if (!ok) fail(path + " code " + std::to_string(status.code));
    }
}

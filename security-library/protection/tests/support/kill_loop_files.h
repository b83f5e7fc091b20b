#pragma once
// What the protected-file kill loops share: files of given sizes in a folder,
// a child that changes them and is killed at a random moment, and the check
// that each file is whole afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {

class KillLoopFiles {
  public:
    // Files "file<i>.doc" of `sizes` bytes in `root`/Secret, their plaintexts
    // seeded from `seedBase`.
    KillLoopFiles(const std::filesystem::path& root, const std::vector<std::size_t>& sizes, unsigned seedBase)
        : folder(root / "Secret"), scratch_(root / "scratch") {
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(scratch_);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            files.push_back(folder / ("file" + std::to_string(i) + ".doc"));
            plains.push_back(pattern(sizes[i], static_cast<unsigned>(i + seedBase)));
            writeFile(files.back(), plains.back());
        }
    }

    // The protected-file child over the files (after `options`), killed at a
    // moment up to `maxDelay` after it is ready; it must not have failed.
    void runAndKill(const std::vector<std::string>& options, std::mt19937& gen,
                    std::chrono::milliseconds maxDelay) {
        std::vector<std::string> args = {OSV_BINARY_DIR "/security-library/protection/kvx_secure_file_child"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(std::to_string(kAliceKeys));
        args.push_back(std::to_string(gen()));
        for (const std::filesystem::path& f : files) args.push_back(f.string());
        osv::testing::ChildProcess child(args);
        ASSERT_EQ(child.readLine(std::chrono::seconds(30)), "ready");
        std::uniform_int_distribution<int> delay(0, static_cast<int>(maxDelay.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(gen)));
        child.kill(SIGKILL);
        child.wait();
        EXPECT_EQ(child.output().find("failed"), std::string::npos) << child.output();
    }

    // Each file is its plaintext, or a protected file that decrypts to it.
    void expectWhole() {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string now = readAll(files[i]);
            if (now == plains[i]) continue;
            ++protectedSeen;
            const std::filesystem::path copy = scratch_ / "copy.doc";
            std::filesystem::remove(copy);
            std::filesystem::copy_file(files[i], copy);
            CKVXSecureFile file;
            tdKVXVALIDATE status{};
            EXPECT_EQ(file.Decrypt(copy.c_str(), nullptr, nullptr, &status), 1)
                << files[i] << ": " << now.size() << " bytes, code " << status.code;
            EXPECT_EQ(readAll(copy), plains[i]) << files[i];
        }
    }

    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> plains;
    // How many times a file was found protected: the child got to work.
    int protectedSeen = 0;

  private:
    std::filesystem::path scratch_;
};

}  // namespace osv::kvx::testing

// The program as a real process, without a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;

namespace {

class TobrinelProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(temp.dir() / "product");
        fs::create_directories(out());
        std::ofstream(temp.dir() / "product" / "P.EXE") << "program";
        std::ofstream(temp.dir() / "product" / "TOBRINEL.INI") << "[SETUP]\nProg, no, no, P.EXE\n"
                                                                  "[INCLUDE]\nMOUSE.COM, yes, no\n";
    }
    std::string out() const { return (temp.dir() / "out").string(); }
    // Runs the program without a display; standard error joins the output.
    std::pair<int, std::string> run(const std::string& args) {
        osv::testing::ChildProcess child({"/bin/sh", "-c",
                                          "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                              std::string(OSV_TOBRINEL_EXE) + "' " + args + " 2>&1"});
        auto status = child.wait(std::chrono::seconds(60));
        return {status.value_or(-1), child.output()};
    }
    osv::testing::TempRoot temp;
};

TEST_F(TobrinelProcess, WithoutADisplayItNeedsAuto) {
    auto [status, output] = run("/DEST '" + out() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("needs a display"), std::string::npos) << output;
}

TEST_F(TobrinelProcess, ARefusedUserEndsWithStatusOne) {
    // Until the security library is bound, nobody is logged on.
    auto [status, output] = run("/AUTO /DEST '" + out() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("You are not logged on to Ostrival."), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(fs::path(out()) / "P.EXE"));
}

}  // namespace

/*
 * Checks how a claim on a name is taken, found by others and given up, with child processes
 * playing the other running copies. A child reports over its output in lines: "first" or "second"
 * with a window handle in hex, and later "forward" when another copy raises it. Claims belong to
 * the current root, so each test creates a TempRoot before it touches any name.
 */
#include "platform/win/single_instance.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"
#include "platform/win/window.h"

using namespace osv::win;
using osv::testing::ChildProcess;
using osv::testing::ipcHelper;
using osv::testing::TempRoot;

TEST(SingleInstance, SecondCopyFindsAndBringsTheFirstForward) {
    TempRoot root;
    ChildProcess first({ipcHelper(), "single", "Brevoss"});
    std::string line = first.readLine().value_or("");
    ASSERT_EQ(line.rfind("first ", 0), 0u) << line;
    // Skips the six characters of "first " and reads the rest as hex, so "first 1a" gives handle
    // 0x1a.
    Hwnd firstWindow = static_cast<Hwnd>(std::stoul(line.substr(6), nullptr, 16));

    ChildProcess second({ipcHelper(), "single", "Brevoss"});
    char expect[32];
    std::snprintf(expect, sizeof expect, "second %x 1", firstWindow);
    EXPECT_EQ(second.readLine(), expect);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(first.readLine(), "forward");

    SingleInstance here("Brevoss");
    EXPECT_FALSE(here.isFirst());
    EXPECT_FALSE(SingleInstance::heldHere("Brevoss")) << "another process holds it";
    EXPECT_EQ(here.runningWindow(), firstWindow);
    EXPECT_TRUE(here.bringRunningCopyForward());
    // The earlier "forward" was already read above, so this one can only come from this process's
    // own call.
    EXPECT_EQ(first.readLine(), "forward");
    {
        SingleInstance other("Another");
        EXPECT_TRUE(other.isFirst()) << "names are separate";
        EXPECT_TRUE(SingleInstance::heldHere("Another"));
    }
    EXPECT_FALSE(SingleInstance::heldHere("Another")) << "given up with the object";
}

TEST(SingleInstance, ADeadFirstCopyGivesUpItsClaim) {
    TempRoot root;
    {
        ChildProcess first({ipcHelper(), "single", "HV_DELETE_LIST_AGENT"});
        ASSERT_EQ(first.readLine().value_or("").rfind("first ", 0), 0u);
        // The claim is tried again right below, so the child must have fully ended first; a holder
        // still dying could make isFirst() false.
        first.kill();
        first.wait();
    }
    SingleInstance now("HV_DELETE_LIST_AGENT");
    EXPECT_TRUE(now.isFirst());
    EXPECT_EQ(now.runningWindow(), 0u) << "the dead copy's window is forgotten";
    Window w("HV_DELETE_LIST_AGENT", "", nullptr);
    now.setWindow(w.handle());
    EXPECT_EQ(now.runningWindow(), w.handle());
}

TEST(SingleInstance, TwoMachineRootsEachHaveTheirFirstCopy) {
    TempRoot a;
    SingleInstance inA("Brevoss");
    EXPECT_TRUE(inA.isFirst());
    TempRoot b;
    // The newer root is now the current one, so the claim inA still holds does not count here.
    EXPECT_FALSE(SingleInstance::heldHere("Brevoss")) << "held in the other root only";
    SingleInstance inB("Brevoss");
    EXPECT_TRUE(inB.isFirst());
    EXPECT_TRUE(SingleInstance::heldHere("Brevoss"));
}

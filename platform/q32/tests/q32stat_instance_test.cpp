#include "platform/q32/q32stat_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/single_instance.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::q32;

namespace {

// Whether a forked child would be the first copy. The child ends with
// _exit, so nothing of this process's claim is touched.
int firstInChild(const char* name) {
    pid_t pid = ::fork();
    if (pid == 0) {
        osv::win::SingleInstance probe(name);
        ::_exit(probe.isFirst() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Q32StatInstance, TheFirstCopyHoldsTheName) {
    osv::testing::TempRoot temp;
    ASSERT_EQ(QuenStatAllocInstance("Brevoss"), 1);
    EXPECT_EQ(firstInChild("Brevoss"), 0);
    EXPECT_EQ(firstInChild("Other"), 1);
    EXPECT_EQ(QuenStatGetInstanceHwnd(), 0u);  // no live window recorded
    QuenStatFreeInstance();
    EXPECT_EQ(firstInChild("Brevoss"), 1);
    EXPECT_EQ(VxDServicesInit(), 1);
}

TEST(Q32StatInstance, ALaterCopyIsNotFirst) {
    osv::testing::TempRoot temp;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        char ok = QuenStatAllocInstance("Brevoss") ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(QuenStatAllocInstance("Brevoss"), 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(QuenStatAllocInstance("Brevoss"), 1);  // a dead copy's claim is gone
    QuenStatFreeInstance();
}

}  // namespace

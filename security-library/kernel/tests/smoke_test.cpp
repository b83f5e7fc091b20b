/*
 * Passes when a workstation builds in a temporary root and installs its signer.
 */
#include <gtest/gtest.h>
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/test_workstation.h"
TEST(Smoke, Builds) {
    osv::testing::TempRoot root;
    osv::kvx::testing::TestWorkstation ws;
    ws.installSigner();
}

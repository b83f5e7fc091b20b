#pragma once
// Base of tests that need a QApplication: one for each test, on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise, so the tests run
// without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace osv::testing {

class QtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "osv_qt_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

    std::unique_ptr<QApplication> app_;
};

}  // namespace osv::testing

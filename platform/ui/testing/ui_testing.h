#pragma once
// Helpers for tests of dialogs and windows on the offscreen platform: find a
// control by id, walk a tab chain with real Tab presses, check a layout, and
// grab a window into a picture a person can look at.
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/control_id.h"

namespace osv::ui::testing {

// The control with that id below `root`; the test fails when there is none.
QWidget* findById(const QWidget* root, std::uint32_t id);
template <class T>
T* findById(const QWidget* root, std::uint32_t id) {
    auto* w = qobject_cast<T*>(findById(root, id));
    EXPECT_NE(w, nullptr) << "control " << id << " is not of the expected kind";
    return w;
}

// Shows the window and waits until it is active, so keys reach it.
bool showAndActivate(QWidget* window);

// Puts the focus on the first id's control and presses Tab once per id: the
// focus must visit the ids in order and come back to the first (Shift+Tab
// walks the chain backwards the same way). Ids of compound controls stand for
// the control that takes their focus.
::testing::AssertionResult expectTabChain(QWidget* window, const std::vector<std::uint32_t>& ids);

// Layout problems of a window, one text each, empty when there are none:
// a named control not inside its parent, two named sibling controls that
// overlap, a caption that does not fit its control.
std::vector<std::string> checkLayout(const QWidget* window);
::testing::AssertionResult layoutIsClean(const QWidget* window);

// Mnemonic problems: two controls of one window on the same letter, a label
// with a mnemonic and no buddy.
std::vector<std::string> checkMnemonics(const QWidget* window);

// The folder screenshots go to: $OSV_SCREENSHOT_DIR, else screenshots/ in the
// build folder.
std::filesystem::path screenshotDir();
// Grabs the widget into <screenshotDir>/<relativePath> (".png" added when it
// has no extension) and returns the file; empty when it could not be written.
std::filesystem::path saveScreenshot(QWidget* widget, const std::string& relativePath);

}  // namespace osv::ui::testing

#pragma once
// Every message box of the system goes through messageBox(). Programs with a
// display install a handler that shows a real box; without one the box is
// written to standard error and answered with its default button, so a
// program run without a display never waits for an answer nobody can give.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// Style bits, with the values the system's callers use.
enum MessageBoxStyle : std::uint32_t {
    // Buttons (low four bits).
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbAbortRetryIgnore = 0x2,
    kMbYesNoCancel = 0x3,
    kMbYesNo = 0x4,
    kMbRetryCancel = 0x5,
    kMbCancelTryContinue = 0x6,
    kMbTypeMask = 0xf,
    // Icon.
    kMbIconHand = 0x10,
    kMbIconStop = 0x10,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconExclamation = 0x30,
    kMbIconWarning = 0x30,
    kMbIconAsterisk = 0x40,
    kMbIconInformation = 0x40,
    kMbIconMask = 0xf0,
    // Which button is the default (the first when the box has fewer).
    kMbDefButton1 = 0x000,
    kMbDefButton2 = 0x100,
    kMbDefButton3 = 0x200,
    kMbDefButton4 = 0x300,
    kMbDefMask = 0xf00,
    // Modality.
    kMbApplModal = 0x0000,
    kMbSystemModal = 0x1000,
    kMbTaskModal = 0x2000,
    kMbModeMask = 0x3000,
    // Placement.
    kMbSetForeground = 0x10000,
    kMbTopmost = 0x40000,
};

// Answers: the button that closed the box.
enum MessageBoxAnswer : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7,
    kIdTryAgain = 10,
    kIdContinue = 11,
};

// One box to show. `owner` is the handle of the window the box belongs to, 0
// for none.
struct MessageBoxRequest {
    std::string text;
    std::string caption;
    std::uint32_t style = kMbOk;
    std::uint32_t owner = 0;
};

// Shows a box and returns the answer. An empty handler means "no display".
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Shows a box through the installed handler, or without one writes caption and
// text to standard error and returns defaultAnswer(style).
OSV_WIN_API int messageBox(const MessageBoxRequest& request);
OSV_WIN_API int messageBox(std::string_view text, std::string_view caption, std::uint32_t style = kMbOk,
                           std::uint32_t owner = 0);

// Installs the handler for every later box of the process and returns the one
// it replaces (empty when there was none). An empty handler restores the
// standard-error form.
OSV_WIN_API MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// The answer of the style's default button.
OSV_WIN_API int defaultAnswer(std::uint32_t style);

// The name of an answer ("OK", "Cancel", "Yes" ...), for logs and text boxes.
OSV_WIN_API std::string_view answerName(int answer);

}  // namespace osv::win

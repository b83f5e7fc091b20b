/*
 * Shows a message box through an installed handler, or writes it to standard error and answers
 * with the default button when there is none. The handler is one process-wide value guarded by a
 * mutex, which both setting it and showing a box go through. The low-level style bits are decoded
 * by small lookups: the button row drives both the default answer and whether that answer is
 * printed.
 */
#include "platform/win/message_box.h"

#include <cstdio>
#include <mutex>
#include <span>
#include <string>

namespace osv::win {

namespace {

// A function-local static is constructed at first use, so a handler can be installed even while
// other static objects are being initialised.
std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold handlerMutex() while they use the returned reference.
MessageBoxHandler& installedHandler() {
    static MessageBoxHandler handler;
    return handler;
}

// The buttons of a box, left to right.
std::span<const int> buttons(std::uint32_t style) {
    static constexpr int kOk[] = {kIdOk};
    static constexpr int kOkCancel[] = {kIdOk, kIdCancel};
    static constexpr int kAbortRetryIgnore[] = {kIdAbort, kIdRetry, kIdIgnore};
    static constexpr int kYesNoCancel[] = {kIdYes, kIdNo, kIdCancel};
    static constexpr int kYesNo[] = {kIdYes, kIdNo};
    static constexpr int kRetryCancel[] = {kIdRetry, kIdCancel};
    static constexpr int kCancelTryContinue[] = {kIdCancel, kIdTryAgain, kIdContinue};
    switch (style & kMbTypeMask) {
        case kMbOkCancel:
            return kOkCancel;
        case kMbAbortRetryIgnore:
            return kAbortRetryIgnore;
        case kMbYesNoCancel:
            return kYesNoCancel;
        case kMbYesNo:
            return kYesNo;
        case kMbRetryCancel:
            return kRetryCancel;
        case kMbCancelTryContinue:
            return kCancelTryContinue;
        default:
            return kOk;  // kMbOk and types no box here knows
    }
}

// An empty result means the style asks for no known icon, and the caption is then written without
// a prefix.
std::string_view iconWord(std::uint32_t style) {
    switch (style & kMbIconMask) {
        case kMbIconHand:
            return "Error";
        case kMbIconQuestion:
            return "Question";
        case kMbIconExclamation:
            return "Warning";
        case kMbIconAsterisk:
            return "Information";
        default:
            return {};
    }
}

// The box as a person reading a terminal or a log sees it: caption, text, and
// for a question the answer taken without them.
int writeToStandardError(const MessageBoxRequest& request) {
    const int answer = defaultAnswer(request.style);
    std::string out;
    if (auto icon = iconWord(request.style); !icon.empty()) {
        out += icon;
        out += ": ";
    }
    out += request.caption;
    out += '\n';
    out += request.text;
    // `out` holds at least the newline after the caption, so back() is valid even when caption and
    // text are empty; an empty text adds no second newline.
    if (out.back() != '\n') out += '\n';
    // A box with a single button leaves nothing to choose, so no answer is reported for it.
    if (buttons(request.style).size() > 1) {
        out += "(no display: answered ";
        out += answerName(answer);
        out += ")\n";
    }
    // Written by length, so a NUL inside the text does not cut the message short.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    return answer;
}

}  // namespace

int defaultAnswer(std::uint32_t style) {
    const auto choices = buttons(style);
    // The masked bits shifted down are a zero-based position in the button row. In a Yes/No box
    // 0x100 gives 1, which is No; an index of 2 lies past the end and falls back to Yes, the first
    // button.
    const std::size_t index = (style & kMbDefMask) >> 8;
    return index < choices.size() ? choices[index] : choices[0];
}

std::string_view answerName(int answer) {
    switch (answer) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        case kIdAbort:
            return "Abort";
        case kIdRetry:
            return "Retry";
        case kIdIgnore:
            return "Ignore";
        case kIdYes:
            return "Yes";
        case kIdNo:
            return "No";
        case kIdTryAgain:
            return "Try Again";
        case kIdContinue:
            return "Continue";
        default:
            // An unknown id still yields printable text.
            return "?";
    }
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(handlerMutex());
    MessageBoxHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    // The caller can pass this back later to restore the earlier handler; an empty one restores
    // the output to standard error.
    return previous;
}

int messageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        // Copied so that the box is shown without the lock held: a handler may
        // run a nested loop that shows another box or replaces the handler.
        std::lock_guard lock(handlerMutex());
        handler = installedHandler();
    }
    // The handler's return value goes to the caller as it is, without a check that the box has
    // such a button.
    if (handler) return handler(request);
    return writeToStandardError(request);
}

int messageBox(std::string_view text, std::string_view caption, std::uint32_t style, std::uint32_t owner) {
    // The request gets its own copies of both strings, so the views need to stay valid just for
    // this call.
    return messageBox(MessageBoxRequest{std::string(text), std::string(caption), style, owner});
}

}  // namespace osv::win

/*
 * Checks how message boxes are answered with and without an installed handler. Without one, the
 * box's text goes to standard error and the default button's answer is returned. With one, the
 * handler receives the request and decides. ScriptedMessageBoxes is such a handler: it gives out
 * prepared answers in order, records what was shown and gives back the previous handler when it
 * ends. The handler is shared by the whole process, so a test that installs one must remove it
 * before it finishes.
 */
#include "platform/win/message_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/testing/scripted_message_boxes.h"

using namespace osv::win;
using osv::testing::ScriptedMessageBoxes;

TEST(MessageBox, DefaultAnswerIsTheDefaultButtonsAnswer) {
    struct Case {
        std::uint32_t style;
        int answer;
    };
    // The default-button flag picks a button by position in the set: for Yes/No/Cancel the second
    // is No and the third Cancel. A position beyond the last button falls back to the first, so a
    // fourth button there gives Yes. Icon and modality flags must not change the result, as the
    // last row shows.
    const Case cases[] = {
        {kMbOk, kIdOk},
        {kMbOk | kMbDefButton2, kIdOk},  // fewer buttons than the default asks for: the first
        {kMbOkCancel, kIdOk},
        {kMbOkCancel | kMbDefButton2, kIdCancel},
        {kMbAbortRetryIgnore | kMbDefButton2, kIdRetry},
        {kMbAbortRetryIgnore | kMbDefButton3, kIdIgnore},
        {kMbYesNoCancel, kIdYes},
        {kMbYesNoCancel | kMbDefButton2, kIdNo},
        {kMbYesNoCancel | kMbDefButton3, kIdCancel},
        {kMbYesNoCancel | kMbDefButton4, kIdYes},
        {kMbYesNo | kMbIconQuestion, kIdYes},
        {kMbYesNo | kMbIconQuestion | kMbDefButton2, kIdNo},
        {kMbRetryCancel | kMbIconExclamation, kIdRetry},
        {kMbRetryCancel | kMbDefButton2, kIdCancel},
        {kMbCancelTryContinue | kMbDefButton3, kIdContinue},
        {kMbYesNo | kMbDefButton2 | kMbSystemModal | kMbTopmost | kMbIconHand, kIdNo},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(MessageBox, WithoutDisplayWritesToStandardErrorAndTakesTheDefault) {
    ::testing::internal::CaptureStderr();
    int answer =
        messageBox("Lock all protected folders now?", "Ostrival", kMbYesNo | kMbDefButton2 | kMbIconQuestion);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kIdNo);
    EXPECT_NE(err.find("Ostrival"), std::string::npos);
    EXPECT_NE(err.find("Lock all protected folders now?"), std::string::npos);
    // A box with a real choice also reports which answer was taken for the user.
    EXPECT_NE(err.find("answered No"), std::string::npos);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(messageBox("Done.", "Ostrival"), kIdOk);
    err = ::testing::internal::GetCapturedStderr();
    // With a single button there is nothing to choose, so the output is exactly the caption and
    // the text, with no answer line.
    EXPECT_EQ(err, "Ostrival\nDone.\n");
}

TEST(MessageBox, ScriptAnswersInOrderAndRecordsWhatWasShown) {
    // Two answers are prepared for three boxes, so the third shows what happens when the script is
    // empty.
    ScriptedMessageBoxes boxes{kIdRetry, kIdCancel};
    EXPECT_EQ(messageBox("Disk full.", "Copy", kMbRetryCancel | kMbIconHand, 42), kIdRetry);
    EXPECT_EQ(messageBox("Disk full.", "Copy", kMbRetryCancel | kMbIconHand), kIdCancel);
    // The script has run out: the default answer.
    EXPECT_EQ(messageBox("Continue?", "Copy", kMbYesNo | kMbDefButton2), kIdNo);

    auto shown = boxes.shown();
    // The box that found no prepared answer is recorded too.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Disk full.");
    EXPECT_EQ(shown[0].caption, "Copy");
    EXPECT_EQ(shown[0].style, kMbRetryCancel | kMbIconHand);
    EXPECT_EQ(shown[0].owner, 42u);
    EXPECT_EQ(shown[2].style, kMbYesNo | kMbDefButton2);
    EXPECT_EQ(boxes.pending(), 0u);
}

TEST(MessageBox, InstallingReturnsThePreviousHandlerAndNestingRestoresIt) {
    std::vector<std::string> outer;
    // The handler answers Ignore, which differs from the default of the Abort/Retry/Ignore box
    // below, so the result proves that the handler was asked.
    auto original = setMessageBoxHandler([&](const MessageBoxRequest& r) {
        outer.push_back(r.text);
        return kIdIgnore;
    });
    EXPECT_FALSE(original);  // nothing was installed
    {
        // The scripted handler replaces the outer one for this block; "inner" must therefore not
        // appear in `outer`.
        ScriptedMessageBoxes inner{kIdYes};
        EXPECT_EQ(messageBox("inner", "c", kMbYesNo), kIdYes);
    }
    EXPECT_EQ(messageBox("outer", "c", kMbAbortRetryIgnore), kIdIgnore);
    EXPECT_EQ(outer, std::vector<std::string>{"outer"});

    // `original` is empty, so this removes the handler and returns the one installed above, which
    // can still be called directly.
    auto mine = setMessageBoxHandler(std::move(original));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine(MessageBoxRequest{"again", "c"}), kIdIgnore);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(messageBox("plain", "c", kMbOkCancel), kIdOk);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("plain"), std::string::npos);
}

TEST(MessageBox, HandlerMayShowAnotherBoxOrReplaceItself) {
    // A real box runs a nested loop in which other code may show boxes; the
    // handler must not be called with the seam locked.
    int depth = 0;
    // The outer call raises `depth` to 1 and shows "nested", which enters the handler again at
    // depth 2 and gets OK. The outer call then removes the handler while it is still running, and
    // must still deliver its own answer, Cancel.
    setMessageBoxHandler([&](const MessageBoxRequest& r) {
        if (++depth == 1) {
            EXPECT_EQ(messageBox("nested", "c", kMbOk), kIdOk);
            setMessageBoxHandler({});
        }
        return r.text == "nested" ? kIdOk : kIdCancel;
    });
    EXPECT_EQ(messageBox("first", "c", kMbOkCancel), kIdCancel);
    EXPECT_EQ(depth, 2);
    ::testing::internal::CaptureStderr();
    // No handler is left, so Cancel now comes from the second button being the default. Standard
    // error is captured just to keep the test output quiet.
    EXPECT_EQ(messageBox("after", "c", kMbOkCancel | kMbDefButton2), kIdCancel);
    ::testing::internal::GetCapturedStderr();
}

TEST(MessageBox, BoxesFromSeveralThreadsAreAllAnswered) {
    ScriptedMessageBoxes boxes;
    // One answer for each box shown below: 8 threads with 8 boxes make 64. The boxes default to
    // No, so a lost or doubly used answer would lower the count of Yes.
    for (int i = 0; i < 64; ++i) boxes.answer(kIdYes);
    std::vector<std::thread> threads;
    std::atomic<int> yes{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i)
                if (messageBox("q", "c", kMbYesNo | kMbDefButton2) == kIdYes) ++yes;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(yes.load(), 64);
    EXPECT_EQ(boxes.shown().size(), 64u);
}

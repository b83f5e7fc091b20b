/*
 * Exercises the number logic behind an edit with up and down arrows, with no widgets involved. The
 * model keeps a range, a position and the typed text, and the text may disagree with the position
 * until it is read. Asking for the answer or pressing an arrow first tries to take the typed
 * number; text that is refused leaves the old position in force. An arrow then works out its step,
 * lets an optional hook see or cancel the move, and stops at the ends of the range. Most tests
 * check the position and the text together, because the two have to agree again after a move.
 */
#include "platform/ui/up_down_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace osv::ui;

namespace {

// The answer packs two things into 32 bits: the position in the low word and a failure flag in the
// high word. For "45" it is 45; for "4", which is below 5, it is the old position 30 with the high
// word set to 1, or 0x1001e. A number too large for an int is refused like any other bad text.
TEST(UpDownModel, TypedTextGivesTheAnswerWord) {
    struct Case {
        const char* typed;
        int position;  // low 16 bits of the answer
        bool failed;   // high bits set
    };
    // Range 5..120, position 30 before each case.
    const Case cases[] = {
        {"45", 45, false},   {"5", 5, false},
        {"120", 120, false}, {" 60 ", 60, false},
        {"+7", 7, false},    {"4", 30, true},
        {"121", 30, true},   {"200", 30, true},
        {"", 30, true},      {"abc", 30, true},
        {"12a", 30, true},   {"-5", 30, true},
        {"1.5", 30, true},   {"99999999999999999999", 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        UpDownModel m;
        m.setRange(5, 120);
        m.setPosition(30);
        m.setText(c.typed);
        // Reading the answer also stores a valid typed number as the new position, which the
        // checks on position() below rely on.
        std::uint32_t word = m.answer();
        EXPECT_EQ(UpDownModel::answerPosition(word), c.position);
        EXPECT_EQ(UpDownModel::answerFailed(word), c.failed);
        EXPECT_EQ(word >> 16, c.failed ? 1u : 0u);
        EXPECT_EQ(m.position(), c.position);
        // A text that reads as the position needs no reset; any other does.
        EXPECT_EQ(m.textShowsPosition(), !c.failed);
        // Writes the position back as plain digits. " 60 " already counts as showing 60, yet
        // becomes "60" here.
        m.resetText();
        EXPECT_EQ(m.text(), std::to_string(c.position));
        EXPECT_TRUE(m.textShowsPosition());
    }
}

TEST(UpDownModel, NegativePositionsKeepTheirSignInTheLowWord) {
    UpDownModel m;
    m.setRange(-10, 10);
    m.setText("-3");
    std::uint32_t word = m.answer();
    // -3 as a 16-bit value is 0xfffd. The sign must not spread into the high word, where it would
    // read as a failure, so answerPosition has to extend it from the low word.
    EXPECT_EQ(word, 0xfffdu);
    EXPECT_EQ(UpDownModel::answerPosition(word), -3);
}

TEST(UpDownModel, ArrowsStepAndStopAtTheRangeEnds) {
    struct Case {
        int lower, upper, firstStep, start;
        bool up;
        int expected;
        bool moved;
    };
    // A step past the end lands on the end: 118 + 5 = 123 becomes 120, and 1000 + 64 = 1064
    // becomes 1024. Positions are not pulled onto multiples of the step.
    const Case cases[] = {
        // Arrow step 5 over 5..120.
        {5, 120, 5, 5, true, 10, true},
        {5, 120, 5, 115, true, 120, true},
        {5, 120, 5, 118, true, 120, true},
        {5, 120, 5, 120, true, 120, false},
        {5, 120, 5, 8, false, 5, true},
        {5, 120, 5, 5, false, 5, false},
        // Arrow step 64 over key sizes 384..1024.
        {384, 1024, 64, 384, true, 448, true},
        {384, 1024, 64, 1000, true, 1024, true},
        {384, 1024, 64, 1024, true, 1024, false},
        {384, 1024, 64, 400, false, 384, true},
        {384, 1024, 64, 384, false, 384, false},
        // The default first step is 1.
        {0, 120, 0, 0, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lower << ".." << c.upper << " step " << c.firstStep << " from "
                                          << c.start << (c.up ? " up" : " down"));
        UpDownModel m;
        m.setRange(c.lower, c.upper);
        // A first step of 0 in the table means the setter is not called, so the model's default is
        // what gets tested.
        if (c.firstStep) m.setFirstStep(c.firstStep);
        m.setPosition(c.start);
        // The return value tells whether the position changed, so an arrow pressed at the end of
        // the range gives false.
        EXPECT_EQ(m.arrow(c.up), c.moved);
        EXPECT_EQ(m.position(), c.expected);
        EXPECT_EQ(m.text(), std::to_string(c.expected));
    }
}

TEST(UpDownModel, HeldArrowsAccelerateByTheTable) {
    UpDownModel m;
    m.setRange(0, 1000);
    m.setFirstStep(5);
    EXPECT_EQ(m.stepAfter(0), 5);
    EXPECT_EQ(m.stepAfter(1), 5);
    EXPECT_EQ(m.stepAfter(2), 5);  // the default second entry steps by 5 too
    // The built-in table is scaled by the first step: with 5 set, an arrow held for 5 steps by 20.
    EXPECT_EQ(m.stepAfter(5), 20);
    // Each entry is the held time from which it applies, then the step. The entries are given out
    // of order on purpose: time 0 still finds 64 and time 3 finds 10.
    m.setAccel({{3, 10}, {0, 64}});
    EXPECT_EQ(m.stepAfter(0), 64);
    EXPECT_EQ(m.stepAfter(3), 10);
    m.setPosition(0);
    // A held time of 4 is past the entry at 3, so the step is 10 and the position goes from 0 to
    // 10.
    m.arrow(true, 4);
    EXPECT_EQ(m.position(), 10);
}

TEST(UpDownModel, ArrowsStartFromAValidTypedNumberAndResetABadOne) {
    UpDownModel m;
    m.setRange(5, 120);
    m.setFirstStep(5);
    m.setPosition(30);
    m.setText("50");
    // The step starts from the typed 50 and gives 55; starting from the stored 30 would give 35.
    m.arrow(true);
    EXPECT_EQ(m.position(), 55);
    // 200 is outside the range, so the step down starts from 55. The text is then rewritten to
    // match the new position.
    m.setText("200");
    m.arrow(false);
    EXPECT_EQ(m.position(), 50) << "the refused text leaves the last position to step from";
    EXPECT_EQ(m.text(), "50");
}

TEST(UpDownModel, RangeChangeKeepsThePositionInside) {
    UpDownModel m;
    m.setRange(0, 100);
    m.setPosition(90);
    // Narrowing the range pulls the position to the nearest end, here from 90 to 50. The swapped
    // range after it is put in order as 60..80, which lifts 50 to 60.
    m.setRange(10, 50);
    EXPECT_EQ(m.position(), 50);
    m.setRange(80, 60);  // given the wrong way round
    EXPECT_EQ(m.lower(), 60);
    EXPECT_EQ(m.upper(), 80);
    EXPECT_EQ(m.position(), 60);
    m.setPosition(1000);
    EXPECT_EQ(m.position(), 80);
}

// Two spins that keep maximum >= minimum while the arrows are used: when one
// is about to move past the other, it pulls the other along.
TEST(UpDownModel, AboutToMoveSeesPositionAndDeltaAndCanCoupleTwoSpins) {
    UpDownModel maxLife, minLife;
    for (UpDownModel* m : {&maxLife, &minLife}) m->setRange(1, 255);
    maxLife.setPosition(10);
    minLife.setPosition(10);
    std::vector<std::pair<int, int>> seen;
    // The hook runs before the move, with the present position and the signed step, so pos + delta
    // is where the spin is heading. Returning true lets the move go ahead.
    maxLife.setAboutToMove([&](int pos, int delta) {
        seen.emplace_back(pos, delta);
        if (pos + delta < minLife.position()) minLife.setPosition(pos + delta);
        return true;
    });
    minLife.setAboutToMove([&](int pos, int delta) {
        if (pos + delta > maxLife.position()) maxLife.setPosition(pos + delta);
        return true;
    });

    EXPECT_TRUE(maxLife.arrow(false));
    EXPECT_EQ(maxLife.position(), 9);
    EXPECT_EQ(minLife.position(), 9);
    EXPECT_EQ(minLife.text(), "9");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(10, -1));

    // The first step takes the minimum from 9 to 10 and pulls the maximum from 9 to 10 with it;
    // the second takes both to 11.
    EXPECT_TRUE(minLife.arrow(true));
    EXPECT_TRUE(minLife.arrow(true));
    EXPECT_EQ(minLife.position(), 11);
    EXPECT_EQ(maxLife.position(), 11);

    // The hook sees the step even where the range cuts the move short.
    maxLife.setPosition(255);
    maxLife.arrow(true);
    EXPECT_EQ(seen.back(), std::make_pair(255, 1));
    EXPECT_EQ(maxLife.position(), 255);
}

TEST(UpDownModel, AboutToMoveCanCancelTheMove) {
    UpDownModel m;
    m.setRange(0, 10);
    m.setPosition(3);
    // The typed 7 becomes the position before the hook is asked. Cancelling therefore stops the
    // step to 8 but does not bring back 3.
    m.setText("7");
    m.setAboutToMove([](int, int) { return false; });
    EXPECT_FALSE(m.arrow(true));
    EXPECT_EQ(m.position(), 7) << "the typed number was still taken";
    EXPECT_EQ(m.text(), "7");
}

}  // namespace

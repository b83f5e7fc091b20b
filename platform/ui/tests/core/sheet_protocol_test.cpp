/*
 * Drives the page-change, OK, Apply and Cancel rules of a property sheet without any window. The
 * fixture builds scripted pages, hands their raw pointers to the protocol object and lets all
 * pages write to one shared log. Each test shows some pages, empties the log, performs one step
 * and compares the log with the exact calls expected. That makes the order of calls across pages
 * part of what is checked, besides the outcome and the current page. The pages have to outlive the
 * calls made on the sheet, because it works through the pointers it was given.
 */
#include "platform/ui/sheet_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace osv::ui;

namespace {

// A page that answers as scripted and writes what it was asked into a log
// shared by all pages ("2:apply").
class ScriptedPage : public SheetPageHooks {
  public:
    // The log is held by reference, so it has to outlive the page; the fixture declares it ahead
    // of the pages for that reason.
    ScriptedPage(int index, std::vector<std::string>& log) : index_(index), log_(log) {}
    bool allowLeave = true;
    ApplyResult applyResult = ApplyResult::Ok;

    void onSetActive() override { note("active"); }
    bool onKillActive() override {
        note("kill");
        return allowLeave;
    }
    ApplyResult onApply() override {
        note("apply");
        return applyResult;
    }
    void onReset() override { note("reset"); }

  private:
    void note(const char* what) { log_.push_back(std::to_string(index_) + ":" + what); }
    int index_;
    std::vector<std::string>& log_;
};

class Sheet : public ::testing::Test {
  protected:
    // Appends to the pages already there, so a test that calls it twice clears them first. The
    // sheet gets raw pointers to the page objects, which stay put when the vector of unique_ptr
    // grows.
    void make(int n) {
        std::vector<SheetPageHooks*> hooks;
        for (int i = 0; i < n; ++i) {
            pages.push_back(std::make_unique<ScriptedPage>(i, log));
            hooks.push_back(pages.back().get());
        }
        sheet = std::make_unique<SheetProtocol>(hooks);
    }
    // Returns the log and leaves it empty, so each check sees only the calls since the last one. A
    // bare take() throws away the calls made during set-up.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<ScriptedPage>> pages;
    std::unique_ptr<SheetProtocol> sheet;
};

using Log = std::vector<std::string>;

TEST_F(Sheet, PageChangeAsksTheCurrentPageAndAVetoKeepsIt) {
    make(3);
    sheet->start(0);
    EXPECT_EQ(take(), (Log{"0:active"}));

    pages[0]->allowLeave = false;
    // After the veto the target page hears nothing: it gets no active call and does not count as
    // shown, which would otherwise make it take part in a later Apply.
    EXPECT_FALSE(sheet->changePage(2));
    EXPECT_EQ(sheet->current(), 0u);
    EXPECT_EQ(take(), (Log{"0:kill"}));
    EXPECT_FALSE(sheet->wasShown(2));

    pages[0]->allowLeave = true;
    EXPECT_TRUE(sheet->changePage(2));
    EXPECT_EQ(sheet->current(), 2u);
    EXPECT_EQ(take(), (Log{"0:kill", "2:active"}));

    // The page shown already: nothing is asked.
    EXPECT_TRUE(sheet->changePage(2));
    EXPECT_TRUE(take().empty());
    // Page 7 does not exist in a sheet of three, and the request is refused before the current
    // page is asked to leave.
    EXPECT_FALSE(sheet->changePage(7));
    EXPECT_TRUE(take().empty());
}

TEST_F(Sheet, NextAndPreviousWrapAndGoThroughKillActive) {
    make(3);
    // Starting on the last page makes the first step wrap, from 2 to 0, and the step back wrap
    // again, from 0 to 2.
    sheet->start(2);
    take();
    EXPECT_TRUE(sheet->nextPage());
    EXPECT_EQ(sheet->current(), 0u);
    EXPECT_TRUE(sheet->previousPage());
    EXPECT_EQ(sheet->current(), 2u);
    EXPECT_EQ(take(), (Log{"2:kill", "0:active", "0:kill", "2:active"}));
    pages[2]->allowLeave = false;
    EXPECT_FALSE(sheet->nextPage());
    EXPECT_EQ(sheet->current(), 2u);
}

TEST_F(Sheet, OkAndApplyAskKillActiveThenApplyOnlyShownPagesInSheetOrder) {
    struct Case {
        const char* name;
        bool useOk;
    };
    for (Case c : {Case{"OK", true}, Case{"Apply", false}}) {
        SCOPED_TRACE(c.name);
        // Without this the second round would keep the first round's pages in front of the new
        // ones.
        pages.clear();
        make(4);
        sheet->start(2);
        // The pages are visited in the order 2, 0, 3, yet they are applied as 0, 2, 3: the
        // position in the sheet decides, not the order of visits.
        sheet->changePage(0);
        sheet->changePage(3);
        take();
        SheetOutcome r = c.useOk ? sheet->ok() : sheet->apply();
        EXPECT_EQ(r, SheetOutcome::Done);
        // Page 1 was never shown, so it is never asked to apply.
        EXPECT_EQ(take(), (Log{"3:kill", "0:apply", "2:apply", "3:apply"}));
    }
}

TEST_F(Sheet, AVetoOnOkOrApplyAppliesNothing) {
    make(2);
    sheet->start(0);
    sheet->changePage(1);
    pages[1]->allowLeave = false;
    // A pending change is needed here to show that the vetoed calls leave the Apply button
    // enabled.
    sheet->setModified(0);
    take();
    EXPECT_EQ(sheet->ok(), SheetOutcome::Vetoed);
    EXPECT_EQ(sheet->apply(), SheetOutcome::Vetoed);
    // Only the current page is asked, once for each call. Page 0 was shown too but gets no apply
    // call.
    EXPECT_EQ(take(), (Log{"1:kill", "1:kill"}));
    EXPECT_TRUE(sheet->applyEnabled());
    EXPECT_EQ(sheet->current(), 1u);
}

TEST_F(Sheet, ApplyStopsAtTheFirstFailure) {
    struct Case {
        ApplyResult failure;
        std::size_t currentAfter;  // Invalid shows the failed page; the other form stays put
        Log log;
    };
    // Page 1 fails, so pages 2 and 3 are not asked to apply. With Invalid, page 1 then becomes
    // active without a second kill call, since page 3 already agreed to leave.
    const Case cases[] = {
        {ApplyResult::Invalid, 1, {"3:kill", "0:apply", "1:apply", "1:active"}},
        {ApplyResult::InvalidNoPageChange, 3, {"3:kill", "0:apply", "1:apply"}},
    };
    for (const auto& c : cases) {
        pages.clear();
        make(4);
        sheet->start(0);
        // Shows every page and ends on page 3, so all four could be applied and page 3 is the one
        // asked to leave.
        for (std::size_t p : {1u, 2u, 3u}) sheet->changePage(p);
        sheet->setModified(2);
        pages[1]->applyResult = c.failure;
        take();
        EXPECT_EQ(sheet->apply(), SheetOutcome::ApplyFailed);
        EXPECT_EQ(sheet->failedPage(), 1u);
        EXPECT_EQ(sheet->current(), c.currentAfter);
        EXPECT_EQ(take(), c.log);
        EXPECT_TRUE(sheet->applyEnabled()) << "a failed Apply keeps its button";
    }
}

TEST_F(Sheet, SuccessfulApplyDisablesApplyUntilTheNextChange) {
    make(2);
    sheet->start(0);
    EXPECT_FALSE(sheet->applyEnabled());
    sheet->setModified(1);
    sheet->setModified(0);
    // Clears the mark of page 0 alone. Marks are kept per page, and the button stays enabled while
    // one is left.
    sheet->setModified(0, false);
    EXPECT_TRUE(sheet->applyEnabled()) << "page 1 still holds a change";
    EXPECT_EQ(sheet->apply(), SheetOutcome::Done);
    EXPECT_FALSE(sheet->applyEnabled());
    sheet->setModified(0);
    EXPECT_TRUE(sheet->applyEnabled());
}

TEST_F(Sheet, CancelAppliesNothingAndResetsShownPages) {
    make(3);
    sheet->start(0);
    sheet->changePage(2);
    sheet->setModified(0);
    take();
    sheet->cancel();
    // Page 1 was not shown and is not reset. No kill call appears either, so a page can't veto
    // Cancel.
    EXPECT_EQ(take(), (Log{"0:reset", "2:reset"}));
}

TEST_F(Sheet, StartOutsideThePagesShowsTheFirst) {
    make(2);
    sheet->start(9);
    EXPECT_EQ(sheet->current(), 0u);
    EXPECT_TRUE(sheet->wasShown(0));
}

}  // namespace

// The dialogs: Report Options (start, Reset, refusals), Field Definition (by
// clicks, by dragging, field files), Log Entry, the progress dialog, help.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "audit-viewer/tests/widgets/viewer_ui_test.h"
#include "audit-viewer/ui/field_definition_dlg.h"
#include "audit-viewer/ui/load_progress_dlg.h"
#include "audit-viewer/ui/log_entry_dlg.h"
#include "audit-viewer/ui/report_options_dlg.h"
#include "audit-viewer/viewer_ids.h"
#include "platform/ui/drag_list.h"
#include "platform/ui/help_scope.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;
using osv::ui::testing::findById;
namespace fs = std::filesystem;

namespace {

// The dialog is a member, not a local of run(), so it outlives DoModal() and a test can still read
// filter() from it once the run has ended.
class ReportOptionsDlgTest : public ViewerUiTest {
  protected:
    // Opens the dialog (initialised from the log) and runs `act` in it.
    int run(std::function<void(CReportOptionsDlg*)> act) {
        dialog = std::make_unique<CReportOptionsDlg>();
        // Registered before DoModal(), because DoModal() returns only when the dialog has ended.
        // `act` therefore has to bring the dialog to an end itself, or do something that makes the
        // dialog end.
        whenModal<CReportOptionsDlg>(std::move(act));
        return dialog->DoModal();
    }
    void TearDown() override {
        // The dialog goes before the base fixture takes down what it was running in.
        dialog.reset();
        ViewerUiTest::TearDown();
    }
    static QString text(CReportOptionsDlg* d, std::uint32_t id) { return findById<QLineEdit>(d, id)->text(); }

    std::unique_ptr<CReportOptionsDlg> dialog;
};

// Reset is checked by changing fields of each kind first (list, text, check boxes) and then
// comparing them with the values shown at the start.
TEST_F(ReportOptionsDlgTest, StartsFromTheLogAndResetRestoresThat) {
    writeSmallLog();
    const int answer = run([](CReportOptionsDlg* d) {
        EXPECT_EQ(text(d, kIdcStartDate), "5/1/21");
        EXPECT_EQ(text(d, kIdcStartTime), "8:00am");
        EXPECT_EQ(text(d, kIdcEndTime), "11:59pm");
        auto* users = findById<QComboBox>(d, kIdcUserList);
        EXPECT_EQ(users->count(), 3);
        EXPECT_EQ(users->currentText(), "All Users");
        // Taken from the dialog rather than spelled out, so the check after Reset holds on
        // whatever day the test runs.
        const QString today = text(d, kIdcEndDate);

        users->setCurrentIndex(2);
        findById<QLineEdit>(d, kIdcStartDate)->setText("1/1/99");
        findById<QLineEdit>(d, kIdcEndTime)->setText("1:00pm");
        findById<QCheckBox>(d, kIdcViolations)->setChecked(false);
        findById<QCheckBox>(d, kIdcUpdates)->setChecked(false);
        QTest::mouseClick(findById<QPushButton>(d, kIdcReset), Qt::LeftButton);
        EXPECT_EQ(users->currentText(), "All Users");
        EXPECT_EQ(text(d, kIdcStartDate), "5/1/21");
        EXPECT_EQ(text(d, kIdcEndDate), today);
        EXPECT_EQ(text(d, kIdcEndTime), "11:59pm");
        for (std::uint32_t id :
             {kIdcLogonEvents, kIdcViolations, kIdcProgramRuns, kIdcScreenLock, kIdcUpdates})
            EXPECT_TRUE(findById<QCheckBox>(d, id)->isChecked()) << id;
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
    });
    ASSERT_EQ(answer, kIdOk);
    // 0x1F has its five low bits set, which matches the five check boxes that Reset has just
    // turned on again.
    EXPECT_EQ(dialog->filter().flags, 0x1F);
    EXPECT_EQ(dialog->filter().startTime.hour, 8);
    // The field shows only "11:59pm", yet the filter holds second 59, so entries from the last
    // minute of the day are still inside the range.
    EXPECT_EQ(dialog->filter().endTime.second, 59);
}

TEST_F(ReportOptionsDlgTest, ResetWhenTheLogIsGoneEndsAsCancelled) {
    writeSmallLog();
    const int answer = run([](CReportOptionsDlg* d) {
        // With its folder gone, the log can't be opened when Reset reads it again. Nothing here
        // presses Cancel: the dialog has to end by itself after the message, or DoModal() would
        // not come back.
        fs::remove_all(fs::path(auditLogPath()).parent_path());
        QTest::mouseClick(findById<QPushButton>(d, kIdcReset), Qt::LeftButton);
    });
    EXPECT_EQ(answer, kIdCancel);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Error opening local log file, aborting...");
}

// One dialog goes through three presses of OK: a bad date, then a good date with a bad time, then
// both good. The message boxes add up across the presses, so the second refusal is found at index
// 1.
TEST_F(ReportOptionsDlgTest, ADateThatDoesNotReadIsRefusedAndGetsTheFocusBack) {
    writeSmallLog();
    const int answer = run([this](CReportOptionsDlg* d) {
        ASSERT_TRUE(osv::ui::testing::showAndActivate(d));  // the focus lives in the active window
        QLineEdit* endDate = findById<QLineEdit>(d, kIdcEndDate);
        // This has the right form but names no real day, as February 2021 ends on the 28th. The
        // check must look at the calendar and not just at the digits.
        endDate->setText("2/30/21");
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].caption, "Ostrival Audit Viewer");
        // rfind() with position 0 can match only at the start, so this tests the beginning of the
        // message and leaves the example date after it open.
        EXPECT_EQ(boxes.shown()[0].text.rfind("The date is not valid. Please type a date such as ", 0), 0u)
            << boxes.shown()[0].text;
        EXPECT_TRUE(endDate->hasFocus());
        // The whole refused text is selected, so that typing at once replaces it.
        EXPECT_EQ(endDate->selectedText(), "2/30/21");

        QLineEdit* startTime = findById<QLineEdit>(d, kIdcStartTime);
        // The date is put right first, so the next refusal can only be about the time.
        endDate->setText("2/28/21");
        startTime->setText("25:00");
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
        ASSERT_EQ(boxes.shown().size(), 2u);
        EXPECT_EQ(boxes.shown()[1].text, "The time is not valid. Please type a time such as 11:59pm.");
        EXPECT_EQ(startTime->selectedText(), "25:00");

        startTime->setText("7:15pm");
        QTest::mouseClick(findById<QPushButton>(d, kIdOk), Qt::LeftButton);
    });
    ASSERT_EQ(answer, kIdOk);
    // 7:15pm is read as 12 + 7 = 19 hours.
    EXPECT_EQ(dialog->filter().startTime.hour, 19);
    EXPECT_EQ(dialog->filter().endDate.day, 28);
}

TEST_F(ReportOptionsDlgTest, HelpOpensTheTopicsOfTheControlsAndTheirLabels) {
    writeSmallLog();
    run([](CReportOptionsDlg* d) {
        QTest::mouseClick(findById<QPushButton>(d, kIdHelp), Qt::LeftButton);
        // A label is asked here and a check box below. The topics are recorded in the order of the
        // requests: 116 from the Help button, then 1053 for the label and 1059 for the box.
        osv::ui::helpForWidget(findById(d, kIdcStartTimeLabel));
        osv::ui::helpForWidget(findById(d, kIdcScreenLock));
        // Ends the modal run, since opening help leaves the dialog open.
        d->reject();
    });
    EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{116, 1053, 1059}));
    EXPECT_EQ(help.requests()[0].program, "tesslor");
}

TEST_F(ReportOptionsDlgTest, LaysOutCleanlyAndIsPictured) {
    writeSmallLog();
    run([](CReportOptionsDlg* d) {
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(d));
        EXPECT_TRUE(osv::ui::testing::checkMnemonics(d).empty());
        EXPECT_TRUE(osv::ui::testing::expectTabChain(
            d, {kIdcUserList, kIdcStartDate, kIdcStartTime, kIdcEndDate, kIdcEndTime, kIdcLogonEvents,
                kIdcViolations, kIdcProgramRuns, kIdcScreenLock, kIdcUpdates, kIdOk, kIdCancel, kIdcReset,
                kIdHelp}));
        EXPECT_FALSE(osv::ui::testing::saveScreenshot(d, "tesslor/report-options").empty());
        d->reject();
    });
}

// Field Definition.
class FieldDefinitionTest : public ViewerUiTest {
  protected:
    void SetUp() override {
        ViewerUiTest::SetUp();
        dialog = std::make_unique<CFieldDefinitionDlg>(
            std::vector<std::uint32_t>{61441, 61442, 61443, 61444, 61445});
        // The drag tests aim at points inside the lists, so the dialog gets a fixed size in which
        // the rows they use are in view.
        dialog->resize(560, 360);
        ASSERT_TRUE(osv::ui::testing::showAndActivate(dialog.get()));
        // Both lists belong to the dialog. The pointers are good only until TearDown() destroys
        // it.
        fields = findById<osv::ui::DragList>(dialog.get(), kIdcFields);
        selected = findById<osv::ui::DragList>(dialog.get(), kIdcSelectedFields);
    }
    void TearDown() override {
        dialog.reset();
        ViewerUiTest::TearDown();
    }
    std::vector<std::uint32_t> ids() const { return dialog->selectedIds(); }
    bool enabled(std::uint32_t id) const { return findById(dialog.get(), id)->isEnabled(); }
    void click(std::uint32_t id) {
        QTest::mouseClick(findById<QPushButton>(dialog.get(), id), Qt::LeftButton);
    }
    void choose(osv::ui::DragList* list, std::initializer_list<int> rows) {
        // Cleared first, so that exactly the given rows end up selected, whatever an earlier step
        // left behind.
        list->clearSelection();
        for (int r : rows) list->item(r)->setSelected(true);
    }
    QPoint itemCentre(osv::ui::DragList* l, int row) {
        // visualItemRect() answers in viewport coordinates. The point is mapped to the list itself
        // because dragAndDrop() expects `at` that way and maps it back to the viewport.
        return l->viewport()->mapTo(l, l->visualItemRect(l->item(row)).center());
    }
    // Presses on `row` of `from`, drags to a point of `to` and lets go, as a person would.
    void dragAndDrop(osv::ui::DragList* from, int row, osv::ui::DragList* to, QPoint at) {
        const QPoint start = from->visualItemRect(from->item(row)).center();
        QTest::mousePress(from->viewport(), Qt::LeftButton, {}, start);
        // Qt starts a drag only after the mouse has moved a certain distance with the button down.
        // The first move stays within a dot of the press, and the second goes three times that
        // distance, clearly past the limit.
        QTest::mouseMove(from->viewport(), start + QPoint(0, 1));
        QTest::mouseMove(from->viewport(), start + QPoint(0, 3 * QApplication::startDragDistance()));
        const QPoint target = to->viewport()->mapFrom(to, at);
        // The pointer is moved over the target before the button is released, so the target list
        // knows the drop position when the release arrives.
        QTest::mouseMove(to->viewport(), target);
        QTest::mouseRelease(to->viewport(), Qt::LeftButton, {}, target);
    }

    std::unique_ptr<CFieldDefinitionDlg> dialog;
    osv::ui::DragList* fields;
    osv::ui::DragList* selected;
};

TEST_F(FieldDefinitionTest, StartsWithTheOfferAndTheGivenColumns) {
    auto* categories = findById<QComboBox>(dialog.get(), kIdcCategories);
    EXPECT_EQ(categories->count(), 1);
    EXPECT_EQ(categories->currentText(), "Audit Log");
    ASSERT_EQ(fields->count(), 7);
    EXPECT_EQ(fields->item(0)->text(), "User Name");
    // The offer has seven entries with the last id 61447, while only five were given as selected
    // columns. Both lists are therefore filled separately.
    EXPECT_EQ(fields->itemData(6), 61447);
    EXPECT_EQ(selected->item(4)->text(), "Time");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61441, 61442, 61443, 61444, 61445}));
    // No row is selected in either list at the start, so there is nothing to add or to delete. OK
    // is on because the list of columns isn't empty.
    EXPECT_FALSE(enabled(kIdcAddField));
    EXPECT_FALSE(enabled(kIdcDeleteField));
    EXPECT_TRUE(enabled(kIdOk));
}

TEST_F(FieldDefinitionTest, AddDeleteClearAllAndTheButtonRules) {
    // Row 3 of the offer is id 61444, which is already among the selected columns. Adding it again
    // must append another copy, so duplicates are allowed.
    choose(fields, {3});
    EXPECT_TRUE(enabled(kIdcAddField));
    click(kIdcAddField);
    click(kIdcAddField);  // Date twice more
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61441, 61442, 61443, 61444, 61445, 61444, 61444}));
    // Selected as 6 then 0, but added as row 0 then row 6: 61441 lands at index 7 and 61447 comes
    // last.
    choose(fields, {6, 0});
    click(kIdcAddField);  // in list order
    EXPECT_EQ(ids().back(), 61447u);
    EXPECT_EQ(ids()[7], 61441u);

    // Rows 1 and 2 hold 61442 and 61443. Nine entries become seven, and the repeated ids in the
    // other rows stay.
    choose(selected, {1, 2});
    EXPECT_TRUE(enabled(kIdcDeleteField));
    click(kIdcDeleteField);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61441, 61444, 61445, 61444, 61444, 61441, 61447}));
    // Deleting leaves no selection behind, so the button switches itself off again.
    EXPECT_FALSE(enabled(kIdcDeleteField));

    click(kIdcClearFields);
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(enabled(kIdOk));
    click(kIdOk);  // refused: a report needs a column
    EXPECT_TRUE(dialog->isVisible());

    choose(fields, {4});
    click(kIdcAddField);
    click(kIdOk);
    // OK hands over the list as it stands, here the single column from row 4 of the offer.
    EXPECT_EQ(dialog->result(), (std::vector<std::uint32_t>{61445}));
    EXPECT_EQ(dialog->result().size(), 1u);
}

TEST_F(FieldDefinitionTest, DraggingInsideSelectedFieldsMovesTheSelectionAsOneBlock) {
    // Rows 0 and 4 hold 61441 and 61445. Taken out, they leave 61442, 61443, 61444. The drop on
    // row 2 hits 61443, so the pair goes in before it and ends up, still selected, at rows 1 and
    // 2.
    choose(selected, {0, 4});
    dragAndDrop(selected, 0, selected, itemCentre(selected, 2));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61442, 61441, 61445, 61443, 61444}));
    EXPECT_EQ(selected->selectedIndices(), (std::vector<int>{1, 2}));

    // Below the last entry: to the end.
    choose(selected, {0});
    // Eight dots above the lower edge is under the fifth row at this dialog size, so the drop hits
    // no entry.
    dragAndDrop(selected, 0, selected, QPoint(10, selected->height() - 8));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61441, 61445, 61443, 61444, 61442}));
}

TEST_F(FieldDefinitionTest, DraggingFromFieldsInsertsCopiesAndNothingDropsOntoFields) {
    // The drag starts on row 3, but every selected row goes along: 61444 and 61446 are inserted
    // before 61442, the entry under the drop point. The five columns become seven, and 61444 is
    // now there twice.
    choose(fields, {3, 5});
    dragAndDrop(fields, 3, selected, itemCentre(selected, 1));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61441, 61444, 61446, 61442, 61443, 61444, 61445}));
    EXPECT_EQ(fields->count(), 7) << "the offer keeps its entries";

    choose(selected, {0});
    // Dropping a column onto the offer is refused, so it neither joins the offer nor leaves the
    // selected columns.
    dragAndDrop(selected, 0, fields, itemCentre(fields, 2));
    EXPECT_EQ(fields->count(), 7);
    EXPECT_EQ(ids().size(), 7u);
}

TEST_F(FieldDefinitionTest, FieldFilesLoadAndSave) {
    const fs::path saved = root.dir() / "mine.fld";
    // The answer is queued before the click, because the file dialog opens while the click is
    // being handled.
    files.answer(saved.string());
    click(kIdcSaveFields);
    ASSERT_EQ(files.shown().size(), 1u);
    EXPECT_EQ(files.shown()[0].kind, osv::ui::FileDialogRequest::Kind::Save);
    EXPECT_EQ(files.shown()[0].proposedName, "Ostrival");
    EXPECT_EQ(files.shown()[0].filter, "Field Files|*.fld||");
    EXPECT_TRUE(files.shown()[0].confirmOverwrite);
    ASSERT_TRUE(fs::exists(saved));
    // Two bytes for the count and four for each id: 2 + 5 * 4 = 22.
    EXPECT_EQ(fs::file_size(saved), 22u);

    // Emptied first, so the ids found after loading can only have come from the file.
    click(kIdcClearFields);
    files.answer(saved.string());
    click(kIdcLoadFields);
    EXPECT_EQ(files.shown()[1].title, "Load Fields");
    EXPECT_TRUE(files.shown()[1].mustExist);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{61441, 61442, 61443, 61444, 61445}));
    EXPECT_TRUE(boxes.shown().empty());

    // A name without an extension gets ".fld".
    files.answer((root.dir() / "plain").string());
    click(kIdcSaveFields);
    EXPECT_TRUE(fs::exists(root.dir() / "plain.fld"));

    // Two bytes 00 00: an empty list, and OK is off.
    const fs::path empty = root.dir() / "empty.fld";
    { std::ofstream(empty, std::ios::binary).write("\0\0", 2); }
    // The list holds five columns before this load, so an empty list afterwards shows that loading
    // replaces the entries and does not add to them.
    files.answer(empty.string());
    click(kIdcLoadFields);
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(enabled(kIdOk));
}

TEST_F(FieldDefinitionTest, FieldFilesThatFailLeaveTheListAsItWas) {
    const std::vector<std::uint32_t> before = ids();
    // The bytes announce three ids but hold only one, so reading breaks off after the file was
    // opened. None of what was read may reach the list.
    const fs::path bad = root.dir() / "bad.fld";
    { std::ofstream(bad, std::ios::binary).write("\x03\x00\x01\xF0\x00\x00", 6); }
    files.answer(bad.string());
    click(kIdcLoadFields);
    files.answer((root.dir() / "missing.fld").string());
    click(kIdcLoadFields);
    // Saving into a folder that does not exist fails on opening, with the same message as a
    // missing file on loading.
    files.answer((root.dir() / "no-folder" / "x.fld").string());
    click(kIdcSaveFields);
    files.answer(std::nullopt);  // cancelled: nothing at all
    click(kIdcLoadFields);
    EXPECT_EQ(ids(), before);
    const auto shown = boxes.shown();
    // Four attempts, three messages: the cancelled one stays silent.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Error reading list of fields.\nAborting operation.");
    EXPECT_EQ(shown[1].text, "Error opening field file.\nAborting operation.");
    EXPECT_EQ(shown[2].text, "Error opening field file.\nAborting operation.");
    for (const auto& b : shown) EXPECT_EQ(b.caption, "Error");
}

TEST_F(FieldDefinitionTest, LaysOutCleanlyAndIsPictured) {
    EXPECT_TRUE(osv::ui::testing::layoutIsClean(dialog.get()));
    EXPECT_TRUE(osv::ui::testing::checkMnemonics(dialog.get()).empty());
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(dialog.get(), "tesslor/field-definition").empty());
}

// Log Entry and progress.
TEST_F(ViewerUiTest, LogEntryLaysOutCleanlyAndIsPictured) {
    writeSmallLog();
    CHvAuditDoc doc;
    // The filter is filled by hand, as no options dialog runs here. The date span is wide and the
    // flags are the 0x1F that the options dialog gives with each box checked.
    RepOptStruct o;
    o.startDate = {1, 1, 80};
    o.endDate = {12, 31, 198};
    o.flags = 0x1F;
    ASSERT_TRUE(doc.Open(&o));
    // The dialog works on the document, which is declared first and so is destroyed after it.
    CLogEntryDlg dialog(doc, 2);
    ASSERT_TRUE(osv::ui::testing::showAndActivate(&dialog));
    EXPECT_EQ(findById<QLineEdit>(&dialog, kIdcEntryActivity)->text(), "File Access Error");
    EXPECT_EQ(findById<QLineEdit>(&dialog, kIdcEntryStatus)->text(), "Failure");
    EXPECT_TRUE(osv::ui::testing::layoutIsClean(&dialog));
    EXPECT_TRUE(osv::ui::testing::checkMnemonics(&dialog).empty());
    // A label leads to a help topic here too, not only the field beside it.
    osv::ui::helpForWidget(findById(&dialog, kIdcEntryDataLabel));
    EXPECT_EQ(help.topics(), (std::vector<std::uint32_t>{1069}));
    EXPECT_FALSE(osv::ui::testing::saveScreenshot(&dialog, "tesslor/log-entry").empty());
}

TEST_F(ViewerUiTest, TheProgressBarSpansEveryRecordAndCancelSetsTheFlag) {
    // Both the parent widget and the flag are declared before the dialog that gets their
    // addresses, so they outlive it.
    QWidget view;
    bool cancelled = false;
    // 70000 is more than 65535, the most that 16 bits can count. Cut to 16 bits it would become
    // 4464.
    CLoadProgressDlg progress(&view, &cancelled, 70000);
    progress.showModeless();
    EXPECT_EQ(progress.windowTitle(), "Ostrival Audit Log");
    auto* bar = findById<QProgressBar>(&progress, kIdcLoadBar);
    EXPECT_GE(bar->maximum(), 65536) << "not cut to 16 bits";
    for (int i = 0; i < 35000; ++i) progress.Step();
    // Half of the steps must fill half of the bar: 35000 * 2 = 70000. Comparing the doubled value
    // avoids a division that could round.
    EXPECT_EQ(bar->value() * 2, bar->maximum());
    // Cancelling is reported through the caller's flag, which whoever is loading has to look at
    // between steps.
    QTest::mouseClick(findById<QPushButton>(&progress, kIdCancel), Qt::LeftButton);
    EXPECT_TRUE(cancelled);
}

}  // namespace

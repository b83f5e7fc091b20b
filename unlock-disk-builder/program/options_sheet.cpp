/*
 * Shows the shell's unlock items and formatting choice on two pages and writes each change
 * straight back to the shell. A list line carries only its item's id, and fill() rebuilds the
 * lines from the items, so the items stay the one source of truth. Files come in through a drop,
 * the file dialog or addFilesToItemsPage(), and all three end in addFiles(). Since changes take
 * effect at once, done() is what decides between saving them and having the shell undo them.
 */
#include "unlock-disk-builder/program/options_sheet.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/control_id.h"
#include "platform/ui/property_page.h"
#include "platform/ui/property_sheet.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/program/main_window.h"
#include "unlock-disk-builder/shell/status_text.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

namespace {

// A list that takes files dropped from outside. It replaces the list's own drag handling, which
// would treat a drop as list items, and hands the paths to a callback.
class ItemsList : public QListWidget {
  public:
    ItemsList(QWidget* parent, std::function<void(const QStringList&)> drop)
        : QListWidget(parent), drop_(std::move(drop)) {
        setAcceptDrops(true);
        // A click toggles one line and leaves the others alone, so the selection works like a set
        // of check marks.
        setSelectionMode(QAbstractItemView::MultiSelection);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    // The base class would judge the position and the data by its own model and could refuse the
    // files; what may be dropped was settled on entering.
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override {
        QStringList paths;
        // Links that are not local files are left out, so the callback may get fewer paths than
        // were dropped, or none.
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        e->acceptProposedAction();
        drop_(paths);
    }

  private:
    std::function<void(const QStringList&)> drop_;
};

// Draws a line "description<TAB>size" as two columns: the description from
// the left (cut short with "..." where it would reach the sizes), the size
// right-aligned at the line's end, so the sizes line up under each other.
class ItemLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Never wider than the list: a long description is cut, the sizes stay in view.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The hint does not depend on the text: twice the size column, whatever the description's
        // length. Only the height comes from the base class.
        size.setWidth(sizeColumnWidth(option.fontMetrics) * 2);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // The style then draws just the background, selection and focus. With the text left in, it
        // would appear a second time under the two columns.
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        // For "Boot<TAB>12" the cut is 4, giving "Boot" and "12". Without a tab the whole text is
        // the description and the size stays empty.
        const int cut = text.indexOf('\t');
        const QString description = cut < 0 ? text : text.left(cut);
        const QString size = cut < 0 ? QString() : text.mid(cut + 1);
        const QFontMetrics& metrics = opt.fontMetrics;
        const int gap = metrics.horizontalAdvance(' ') * 2;
        const int sizeWidth = sizeColumnWidth(metrics);
        const QRect area =
            style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -2, 0);
        // QRect::right() is left + width - 1, hence the + 1. With an area from 0 of width 200 and
        // a size column of 70, the column starts at 130 and ends on pixel 199.
        const QRect sizeArea(area.right() - sizeWidth + 1, area.top(), sizeWidth, area.height());
        // With the same numbers and a gap of 8 the description gets 122 pixels. In a list narrower
        // than the size column and gap, the width stops at 0 instead of going negative.
        const QRect descriptionArea(area.left(), area.top(), std::max(0, area.width() - sizeWidth - gap),
                                    area.height());

        // The colours must be chosen by hand because the text is no longer drawn by the style.
        // Lines that fill() disables come out in the Disabled group.
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                                : QPalette::Inactive;
        const QPalette::ColorRole role =
            (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
        // The view uses one painter for its lines, so font and pen are put back afterwards.
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, role));
        painter->drawText(descriptionArea, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(description, Qt::ElideRight, descriptionArea.width()));
        painter->drawText(sizeArea, Qt::AlignRight | Qt::AlignVCenter, size);
        painter->restore();
    }

  private:
    // Wide enough for the widest size text a line can show.
    static int sizeColumnWidth(const QFontMetrics& metrics) {
        // Measured on the text fill() writes for an unavailable item. A longer size text there
        // would need this one changed too, or it would not fit its column.
        return metrics.horizontalAdvance(QStringLiteral("(unavailable)"));
    }
};

// Help for the sheet's controls (F1, "What's This?", the right-click menu)
// opens the topic of the page that holds them.
constexpr const char* kHelpProgram = "tobrinel";

// The sheet keeps no copy of the settings; it works on the shell of the window it was opened from,
// which must outlive it.
class OptionsSheet : public ui::PropertySheet {
  public:
    explicit OptionsSheet(MainWindow& window)
        : ui::PropertySheet(QString::fromStdString(loadString(1099)), &window, false), window_(window) {
        ui::setControlId(this, 178);
        setCaptionHelpButton(true);

        auto* items = new ui::PropertyPage(176, "UnLock Items");
        items->setHelp(kHelpProgram);
        auto* il = new QVBoxLayout(items);
        list_ = new ItemsList(items, [this](const QStringList& p) { addFiles(p); });
        ui::setControlId(list_, 101);
        list_->setItemDelegate(new ItemLineDelegate(list_));
        // Long descriptions are cut by the delegate, so there is nothing to scroll to sideways.
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Room for a description of some words beside the sizes.
        list_->setMinimumWidth(list_->fontMetrics().averageCharWidth() * 48);
        il->addWidget(list_);
        total_ = new QLabel(items);
        count_ = new QLabel(items);
        il->addWidget(total_);
        il->addWidget(count_);
        auto* add = new QPushButton("Add &New Item...", items);
        ui::setControlId(add, 19998);
        il->addWidget(add);
        addPage(items);

        auto* formatting = new ui::PropertyPage(177, "Formatting");
        formatting->setHelp(kHelpProgram);
        auto* fl = new QVBoxLayout(formatting);
        full_ = new QRadioButton("&Full Format each floppy disk", formatting);
        quick_ = new QRadioButton("&Quick Format each floppy disk", formatting);
        available_ = new QRadioButton("&Use available disk space", formatting);
        ui::setControlId(full_, 105);
        ui::setControlId(quick_, 106);
        ui::setControlId(available_, 104);
        for (QRadioButton* r : {full_, quick_, available_}) fl->addWidget(r);
        fl->addStretch();
        addPage(formatting);

        connect(add, &QPushButton::clicked, this, [this] { addByDialog(); });
        connect(list_, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
        // Tells the shell at once, not on OK. The buttons are connected by clicked, which
        // setChecked() does not emit, so showFormatting() can set them without writing back.
        auto pick = [this](Formatting f) {
            window_.shell().setFormatting(f);
            updateTotals();
        };
        connect(full_, &QRadioButton::clicked, this, [pick] { pick(Formatting::Full); });
        connect(quick_, &QRadioButton::clicked, this, [pick] { pick(Formatting::Quick); });
        connect(available_, &QRadioButton::clicked, this, [pick] { pick(Formatting::UseAvailable); });
        fill();
        showFormatting();
        // The page is read-only in installation mode: the disk then holds what it must.
        if (window_.shell().startOptions().install) {
            list_->setEnabled(false);
            add->setEnabled(false);
        }
    }

    void addFiles(const QStringList& paths) {
        Shell& shell = window_.shell();
        // The items must not change under a running build, so files that arrive then are dropped
        // without a message.
        if (shell.building()) return;
        std::uint32_t last = 0;
        for (const QString& p : paths) {
            AddOutcome o = addOrSelectFile(shell.items(), p.toStdString());
            // Keeps the last file that was taken or found. 0 means none, which relies on no item
            // having the id 0.
            if (o.kind != AddOutcome::Ignored) last = o.id;
        }
        // The lines are rebuilt first, since a new item has no line to scroll to until then.
        fill();
        if (last) {
            for (int i = 0; i < list_->count(); ++i)
                if (list_->item(i)->data(Qt::UserRole).toUInt() == last) list_->scrollToItem(list_->item(i));
        }
        // fill() blocks the list's signals, so selectionChanged() does not run and the shell has
        // to be told here.
        shell.itemSelectionChanged();
        updateTotals();
    }

    // OK keeps the changes; Cancel, Escape and the close box put back what
    // the sheet found when it opened.
    void done(int r) override {
        // Every result other than OK counts as a cancel. The shell is settled before the base
        // class ends the sheet, and the main window is refreshed last so that it shows the
        // outcome.
        if (r == win::kIdOk)
            window_.shell().saveSettings();
        else
            window_.shell().cancelOptions();
        ui::PropertySheet::done(r);
        window_.refresh();
    }

  private:
    void fill() {
        // Clearing and selecting lines would otherwise run selectionChanged() on a half-built list
        // and write its state into the items.
        const QSignalBlocker block(list_);
        list_->clear();
        for (const UnlockItem& item : window_.shell().items().items()) {
            QString text = QString::fromStdString(item.description) + "\t" +
                           (item.unavailable() ? QString("(unavailable)")
                                               : QString::fromStdString(kilobytesText(item.size)));
            auto* line = new QListWidgetItem(text, list_);
            // The id links the line to its item; addFiles() and selectionChanged() find one from
            // the other by it, not by row.
            line->setData(Qt::UserRole, item.id);
            if (item.unavailable())
                line->setFlags(line->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
            line->setSelected(item.selected());
        }
        updateTotals();
    }

    // The signal does not say which lines changed, so each line is compared with its item and only
    // the differences are passed on.
    void selectionChanged() {
        Shell& shell = window_.shell();
        bool refused = false;
        for (int i = 0; i < list_->count(); ++i) {
            QListWidgetItem* line = list_->item(i);
            std::uint32_t id = line->data(Qt::UserRole).toUInt();
            const UnlockItem* item = shell.items().find(id);
            if (!item) continue;
            if (line->isSelected() != item->selected()) {
                setItemSelected(shell.items(), id, line->isSelected());
                // The item is looked up again to see whether the change was taken. If it still
                // differs from its line, the change was refused.
                refused = refused || line->isSelected() != shell.items().find(id)->selected();
            }
        }
        // Puts refused lines back to their items' state. It waits until the loop is over because
        // fill() deletes the lines the loop walks through.
        if (refused) fill();
        shell.itemSelectionChanged();
        updateTotals();
    }

    void updateTotals() {
        // The sum has 64 bits because it can outgrow 32: two items of 3 GB make 6 GB, above the 4
        // GB limit.
        std::uint64_t bytes = 0;
        std::uint32_t count = 0;
        for (const UnlockItem& item : window_.shell().items().items()) {
            // An unavailable item adds neither to the size nor to the count, even if it is marked
            // as selected.
            if (!item.selected() || item.unavailable()) continue;
            bytes += item.size;
            ++count;
        }
        total_->setText(QString::fromStdString(totalSizeText(bytes)));
        count_->setText(QString::fromStdString(selectedCountText(count)));
    }

    // Called once, from the constructor, so the page shows the destination as it was when the
    // sheet opened. Full and quick format are offered for a floppy only; using the available space
    // stays open for either kind.
    void showFormatting() {
        Shell& shell = window_.shell();
        bool floppy = shell.destinationIsFloppy();
        full_->setEnabled(floppy);
        quick_->setEnabled(floppy);
        Formatting f = shell.shownFormatting();
        full_->setChecked(f == Formatting::Full);
        quick_->setChecked(f == Formatting::Quick);
        available_->setChecked(f == Formatting::UseAvailable);
    }

    void addByDialog() {
        QFileDialog dialog(this, QString::fromStdString(loadString(1044)));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // In Qt "*.*" matches only names with a dot, so a file such as README would be hidden; "*"
        // shows it too.
        dialog.setNameFilter(QString::fromStdString(loadString(1045)).replace("*.*", "*"));
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(loadString(1126)));
        dialog.setObjectName("1044");
        // The dialog picks a single file, but its result is a list, so it goes the same way as a
        // drop. Cancelling changes nothing.
        if (dialog.exec() == QDialog::Accepted) addFiles(dialog.selectedFiles());
    }

    MainWindow& window_;
    QListWidget* list_;
    QLabel* total_;
    QLabel* count_;
    QRadioButton* full_;
    QRadioButton* quick_;
    QRadioButton* available_;
};

}  // namespace

// The caller gets the base type because OptionsSheet is local to this file.
// MainWindow::openOptions() deletes the sheet itself after a modal run.
ui::PropertySheet* makeOptionsSheet(MainWindow& window) {
    return new OptionsSheet(window);
}

void addFilesToItemsPage(QDialog* sheet, const QStringList& paths) {
    // The cast gives null for a null pointer or another kind of dialog, and the paths are then
    // ignored.
    if (auto* s = dynamic_cast<OptionsSheet*>(sheet)) s->addFiles(paths);
}

}  // namespace osv::tobrinel

#include "platform/ui/property_sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "platform/ui/control_id.h"
#include "platform/win/message_box.h"

namespace osv::ui {

namespace {

// The last control of a page that takes the focus by Tab (the page itself when none).
QWidget* lastTabStop(QWidget* page) {
    QWidget* last = page;
    for (QWidget* w = page->nextInFocusChain(); w != page && page->isAncestorOf(w); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) last = w;
    return last;
}

// The first control of a page that takes the focus by Tab.
QWidget* firstTabStop(QWidget* page) {
    QWidget* w = page;
    do {
        w = w->nextInFocusChain();
        if (w != page && page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(page) && !w->focusProxy())
            return w;
    } while (w && w != page);
    return nullptr;
}

}  // namespace

PropertySheet::PropertySheet(const QString& title, QWidget* parent, bool withApply) : Dialog(0, parent) {
    setWindowTitle(title);
    tabs_ = new QTabBar(this);
    setControlId(tabs_, kSheetTabs);
    tabs_->setDrawBase(true);
    tabs_->setExpanding(false);
    stack_ = new QStackedWidget(this);
    stack_->setFrameShape(QFrame::StyledPanel);

    ok_ = new QPushButton(tr("OK"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    if (withApply) apply_ = new QPushButton(tr("&Apply"), this);
    help_ = new QPushButton(tr("Help"), this);
    setControlId(ok_, kSheetOk);
    setControlId(cancel_, kSheetCancel);
    setControlId(help_, kSheetHelp);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &PropertySheet::pressOk);
    connect(cancel_, &QPushButton::clicked, this, &PropertySheet::pressCancel);
    connect(help_, &QPushButton::clicked, this, &PropertySheet::pressHelp);
    if (apply_) {
        setControlId(apply_, kSheetApply);
        apply_->setEnabled(false);
        connect(apply_, &QPushButton::clicked, this, &PropertySheet::pressApply);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {ok_, cancel_, apply_, help_})
        if (b) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    layout->addWidget(stack_, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // A click on a tab asks the current page first; a veto puts the tab back.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (!protocol_ || index < 0) return;
        setCurrentPage(index);
        syncToProtocol(false);
    });

    auto shortcut = [this](QKeyCombination key, bool forward) {
        auto* s = new QShortcut(QKeySequence(key), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, forward] { forward ? nextPage() : previousPage(); });
    };
    shortcut(Qt::CTRL | Qt::Key_Tab, true);
    shortcut(Qt::CTRL | Qt::Key_PageDown, true);
    shortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, false);
    shortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, false);
    shortcut(Qt::CTRL | Qt::Key_PageUp, false);
}

PropertySheet::~PropertySheet() {
    // The pages outlive this part of the sheet: the focus leaving one of their
    // edits while the widgets go may still report a change, which must not
    // reach a sheet that is no longer there.
    for (PropertyPage* page : pages_) page->sheet_ = nullptr;
}

void PropertySheet::addPage(PropertyPage* page) {
    if (protocol_) return;  // the page list is fixed once the sheet runs
    page->sheet_ = this;
    pages_.push_back(page);
    stack_->addWidget(page);
    QSignalBlocker block(tabs_);
    tabs_->addTab(page->title());
    // A page opens as it is made, before it has a sheet: what it asked for
    // while opening reaches the sheet now.
    if (!page->sheetLargeIcon_.isNull()) setLargeIcon(page->sheetLargeIcon_);
}

void PropertySheet::setLargeIcon(const QIcon& icon) {
    largeIcon_ = icon;
    setWindowIcon(icon);
}

int PropertySheet::indexOf(const PropertyPage* page) const {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page) return static_cast<int>(i);
    return -1;
}

void PropertySheet::start() {
    if (protocol_) return;
    std::vector<SheetPageHooks*> hooks(pages_.begin(), pages_.end());
    protocol_ = std::make_unique<SheetProtocol>(hooks);
    // Tab runs through the page shown, then OK, Cancel, Apply, Help and the
    // tabs, and back into the page.
    std::vector<QWidget*> chain;
    // The last page that has a tab stop: a page without one (an About page)
    // cannot take part in the chain, Qt ignores tab orders of such widgets.
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
        if (QWidget* last = lastTabStop(*it); last != *it) {
            chain.push_back(last);
            break;
        }
    }
    for (QWidget* b : {static_cast<QWidget*>(ok_), static_cast<QWidget*>(cancel_),
                       static_cast<QWidget*>(apply_), static_cast<QWidget*>(help_)})
        if (b) chain.push_back(b);
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
    int first = startPage_ >= 0 && startPage_ < pageCount() ? startPage_ : 0;
    if (!pages_.empty()) {
        protocol_->start(static_cast<std::size_t>(first));
        syncToProtocol(true);
    }
    updateButtons();
}

void PropertySheet::showEvent(QShowEvent* e) {
    closing_ = false;
    start();
    Dialog::showEvent(e);
}

int PropertySheet::currentPage() const {
    if (!protocol_ || protocol_->current() == SheetProtocol::npos) return -1;
    return static_cast<int>(protocol_->current());
}

PropertyPage* PropertySheet::currentPageWidget() const {
    int i = currentPage();
    return i < 0 ? nullptr : pages_[static_cast<std::size_t>(i)];
}

void PropertySheet::syncToProtocol(bool focusPage) {
    int i = currentPage();
    if (i < 0) return;
    QWidget* focus = QApplication::focusWidget();
    bool focusInOldPage = !focus || (stack_->currentWidget() && stack_->currentWidget()->isAncestorOf(focus));
    {
        QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(i);
    }
    if (stack_->currentIndex() != i) {
        stack_->setCurrentIndex(i);
        focusPage = focusPage || focusInOldPage;
    }
    if (focusPage)
        if (QWidget* w = firstTabStop(pages_[static_cast<std::size_t>(i)])) w->setFocus(Qt::TabFocusReason);
    help_->setEnabled(pages_[static_cast<std::size_t>(i)]->hasHelp() || hasHelp());
}

bool PropertySheet::setCurrentPage(int index) {
    start();
    if (index < 0 || index >= pageCount()) return false;
    bool ok = protocol_->changePage(static_cast<std::size_t>(index));
    syncToProtocol(false);
    return ok;
}

bool PropertySheet::nextPage() {
    start();
    bool ok = protocol_->nextPage();
    syncToProtocol(false);
    return ok;
}

bool PropertySheet::previousPage() {
    start();
    bool ok = protocol_->previousPage();
    syncToProtocol(false);
    return ok;
}

void PropertySheet::pressOk() {
    start();
    SheetOutcome r = protocol_->ok();
    syncToProtocol(false);
    updateButtons();
    if (r == SheetOutcome::Done) {
        closing_ = true;
        Dialog::accept();
    }
}

void PropertySheet::pressApply() {
    start();
    if (!applyEnabled()) return;
    protocol_->apply();
    syncToProtocol(false);
    updateButtons();
}

void PropertySheet::pressCancel() {
    start();
    if (closing_) return;
    closing_ = true;
    protocol_->cancel();
    Dialog::reject();
}

void PropertySheet::reject() {
    pressCancel();
}

void PropertySheet::pressHelp() {
    if (PropertyPage* p = currentPageWidget(); p && p->hasHelp())
        p->showScopeHelp();
    else
        showScopeHelp();
}

bool PropertySheet::applyEnabled() const {
    return protocol_ && protocol_->applyEnabled();
}

QPushButton* PropertySheet::button(std::uint32_t id) const {
    switch (id) {
        case kSheetOk:
            return ok_;
        case kSheetCancel:
            return cancel_;
        case kSheetApply:
            return apply_;
        case kSheetHelp:
            return help_;
        default:
            return nullptr;
    }
}

void PropertySheet::pageModified(PropertyPage* page, bool modified) {
    start();
    int i = indexOf(page);
    if (i < 0) return;
    protocol_->setModified(static_cast<std::size_t>(i), modified);
    updateButtons();
}

void PropertySheet::updateButtons() {
    if (apply_) apply_->setEnabled(applyEnabled());
}

}  // namespace osv::ui

/*
 * Runs a main window of document views from a table of commands. The constructor makes one action
 * per row, and menus and tool bar are then filled from those actions by id. A triggered action
 * goes through runCommand to the current view, its document and last the frame's handler.
 * Activation and focus changes set current_, which keeps the last view while focus is in a menu or
 * the tool bar. A timer refreshes enabled states, titles and lock indicators, so no command has to
 * announce a change itself.
 */
#include "platform/ui/mdi_frame.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "platform/ui/control_id.h"
#include "platform/ui/document_placement.h"
#include "platform/ui/frame_title.h"
#include "platform/ui/lock_keys.h"

namespace osv::ui {

MdiFrame::MdiFrame(const QString& appTitle, CommandTable commands, QWidget* parent)
    : QMainWindow(parent), appTitle_(appTitle), commands_(std::move(commands)) {
    setWindowTitle(appTitle_);
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName("mdiArea");
    setCentralWidget(mdi_);

    for (const CommandDef& c : commands_.rows()) {
        auto* a = new QAction(QString::fromStdString(menuLabel(c.menuText)), this);
        setControlId(a, c.id);
        if (!c.accelerator.empty()) {
            a->setShortcut(QKeySequence(QString::fromStdString(c.accelerator), QKeySequence::PortableText));
            a->setShortcutContext(Qt::WindowShortcut);
        }
        QString status = QString::fromStdString(promptStatusText(c.prompt));
        QString tip = QString::fromStdString(promptTipText(c.prompt));
        a->setStatusTip(status);
        a->setToolTip(tip.isEmpty() ? QString::fromStdString(menuLabel(c.menuText)).remove('&') : tip);
        std::uint32_t id = c.id;
        connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
        addAction(a);  // the accelerator works whether or not a menu shows the command
        actions_[c.id] = a;
    }

    // The message pane shows prompts while a command is pointed at, and the
    // idle text otherwise; the indicators keep their width when off.
    message_ = new QLabel(tr("Ready"), this);
    message_->setObjectName("messagePane");
    statusBar()->addWidget(message_, 1);
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setMinimumWidth(QFontMetrics(l->font()).horizontalAdvance(QString(name) + "  "));
        statusBar()->addPermanentWidget(l);
        indicators_[name] = l;
    }

    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        // A null window means none is active any more; current_ is kept so that commands still
        // reach the last view.
        if (sub) setCurrentView(viewOf(sub->widget()));
        updateCommandUi();
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (View* v = viewOf(now)) setCurrentView(v);
    });

    idle_ = new QTimer(this);
    idle_->setInterval(250);
    connect(idle_, &QTimer::timeout, this, &MdiFrame::updateCommandUi);
    idle_->start();
    // The enable rules are first asked once the frame is built: they may
    // well look at the frame itself.
}

MdiFrame::~MdiFrame() {
    // The document windows outlive this body (the widget base deletes them),
    // so nothing of theirs may call back into the frame's members any more.
    idle_->stop();
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(mdi_, nullptr, this, nullptr);
    for (View* v : views()) {
        // This also cuts the destroyed handler of addView, which would otherwise run while the
        // widget base deletes the views.
        disconnect(v, nullptr, this, nullptr);
        if (v->document()) disconnect(v->document(), nullptr, this, nullptr);
    }
}

QAction* MdiFrame::action(std::uint32_t id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Ids are looked up among the actions the constructor made; one without an action leaves no entry.
void MdiFrame::setMenus(const std::vector<MenuDef>& menus) {
    menuBar()->clear();
    for (const MenuDef& m : menus) {
        QMenu* menu = menuBar()->addMenu(QString::fromStdString(m.title));
        for (std::uint32_t id : m.items) {
            if (id == kSeparator) {
                menu->addSeparator();
            } else if (QAction* a = action(id)) {
                menu->addAction(a);
            }
        }
        // The timer's last pass may be 250 ms old, so the rules are asked again as a menu opens.
        connect(menu, &QMenu::aboutToShow, this, &MdiFrame::updateCommandUi);
    }
}

QToolBar* MdiFrame::setToolBar(const QString& windowText, const std::vector<std::uint32_t>& ids) {
    if (toolBar_) {
        removeToolBar(toolBar_);
        // Deletion waits for the event loop, so a command started from one of the bar's buttons
        // can replace the bar while the click is still being handled.
        toolBar_->deleteLater();
    }
    toolBar_ = new QToolBar(windowText, this);
    toolBar_->setObjectName("toolBar");
    toolBar_->setMovable(true);
    toolBar_->setFloatable(true);
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    for (std::uint32_t id : ids) {
        if (id == kSeparator)
            toolBar_->addSeparator();
        else if (QAction* a = action(id))
            toolBar_->addAction(a);
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    return toolBar_;
}

void MdiFrame::setCommandIcon(std::uint32_t id, const QIcon& icon) {
    if (QAction* a = action(id)) a->setIcon(icon);
}

void MdiFrame::setCommandHandler(std::uint32_t id, std::function<void()> handler) {
    handlers_[id] = std::move(handler);
}

bool MdiFrame::runCommand(std::uint32_t id) {
    // Asked again at the moment of the call, since an action's enabled state is only as fresh as
    // the last refresh.
    if (!commands_.isEnabled(id)) return false;
    // A command may close the view; the QPointer then turns null and the document is not reached
    // through a deleted view.
    QPointer<View> view = current_;
    if (view && view->onCommand(id)) return true;
    if (view && view->document() && view->document()->onCommand(id)) return true;
    auto it = handlers_.find(id);
    if (it == handlers_.end() || !it->second) return false;
    auto handler = it->second;  // a copy: the handler may replace itself
    handler();
    return true;
}

View* MdiFrame::viewOf(QWidget* w) const {
    for (; w; w = w->parentWidget()) {
        // The nearest View decides; one outside the MDI area gives null, with no search further
        // up.
        if (auto* v = qobject_cast<View*>(w)) return mdi_->isAncestorOf(v) ? v : nullptr;
        if (w == this) break;
    }
    return nullptr;
}

QMdiSubWindow* MdiFrame::addView(View* view) {
    QMdiSubWindow* sub = mdi_->addSubWindow(view);
    // Closing the window deletes it and the view inside, which sets off the destroyed handler
    // below.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    if (Document* d = view->document()) {
        if (!d->parent()) d->setParent(this);  // no document outlives the frame
        // A document with several views comes here once for each; the unique connection keeps one
        // signal from updating the titles several times.
        connect(d, &Document::titleChanged, this, &MdiFrame::updateTitles, Qt::UniqueConnection);
        connect(d, &Document::viewsChanged, this, &MdiFrame::updateTitles, Qt::UniqueConnection);
    }
    connect(view, &QObject::destroyed, this, [this] {
        // The view is half gone here; pick the current one again once it has.
        QTimer::singleShot(0, this, [this] {
            if (!current_) {
                // The current view went: its successor, or none, is announced.
                current_ = activeView();
                updateTitles();
                emit currentViewChanged(current_);
            }
            updateTitles();
            updateCommandUi();
        });
    });
    // A new window gets most of the frame, below and right of the last one;
    // left to the area, it would open at its smallest size in the corner.
    const QSize area = mdi_->viewport()->size();
    const int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
    // The list already holds the new window, so the first one is placed with index 0 and the third
    // with 2.
    const DocumentPlace place = placeNewDocument(area.width(), area.height(),
                                                 static_cast<int>(mdi_->subWindowList().size()) - 1, step);
    sub->setGeometry(place.x, place.y, place.width, place.height);
    sub->show();
    mdi_->setActiveSubWindow(sub);
    setCurrentView(view);
    updateTitles();
    return sub;
}

View* MdiFrame::activeView() const {
    QMdiSubWindow* sub = mdi_->activeSubWindow();
    // activeSubWindow is null while the application is inactive; currentSubWindow still names the
    // window then.
    if (!sub) sub = mdi_->currentSubWindow();
    return sub ? qobject_cast<View*>(sub->widget()) : nullptr;
}

std::vector<View*> MdiFrame::views() const {
    std::vector<View*> out;
    for (QMdiSubWindow* sub : mdi_->subWindowList())
        if (auto* v = qobject_cast<View*>(sub->widget())) out.push_back(v);
    return out;
}

void MdiFrame::setCurrentView(View* view) {
    // Activation and focus can both report the same change, so currentViewChanged is sent once for
    // it.
    if (current_ == view) return;
    current_ = view;
    updateTitles();
    emit currentViewChanged(view);
}

void MdiFrame::updateTitles() {
    for (View* v : views()) {
        Document* d = v->document();
        if (!d) continue;
        const auto& all = d->views();
        // n is the view's place counted from 1, so the second of three views gives 2 of 3; it
        // stays 0 when the document does not list the view.
        std::size_t n = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == v) n = i + 1;
        QString t = QString::fromStdString(childTitle(d->title().toStdString(), n, all.size()));
        // The timer comes here four times a second, so a title is set only when it differs.
        if (v->windowTitle() != t) v->setWindowTitle(t);
        if (auto* sub = qobject_cast<QMdiSubWindow*>(v->parentWidget()); sub && sub->windowTitle() != t)
            sub->setWindowTitle(t);
    }
    View* active = activeView();
    QString doc = active && active->document() ? active->document()->title() : QString();
    QString title = QString::fromStdString(frameTitle(appTitle_.toStdString(), doc.toStdString()));
    // Qt writes a maximized child's title into the main window's caption itself; setting it here
    // would overwrite that on each pass.
    bool maximized = mdi_->activeSubWindow() && mdi_->activeSubWindow()->isMaximized();
    if (!maximized && windowTitle() != title) setWindowTitle(title);
}

void MdiFrame::updateCommandUi() {
    // A disabled action's accelerator does not fire either.
    for (auto& [id, a] : actions_) a->setEnabled(commands_.isEnabled(id));
    updateTitles();
    updateIndicators();
}

void MdiFrame::updateIndicators() {
    LockKeys k = readLockKeys();
    auto show = [this](const char* name, bool on) {
        // The name must be one the constructor made: operator[] would add a null label for any
        // other, and the text is read through it.
        QLabel* l = indicators_[name];
        QString t = on ? QString(name) : QString();
        if (l->text() != t) l->setText(t);
    };
    show("CAP", k.caps);
    show("NUM", k.num);
    show("SCRL", k.scroll);
}

QLabel* MdiFrame::indicator(const QString& name) const {
    auto it = indicators_.find(name);
    return it == indicators_.end() ? nullptr : it->second;
}

}  // namespace osv::ui

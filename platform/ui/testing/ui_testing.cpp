/*
 * Drives and inspects live Qt widgets on behalf of tests. Controls are looked up by numeric id,
 * and the tab walk sends real key events, then compares the widget that holds the focus with the
 * expected one. The layout and mnemonic checks gather their findings as text instead of stopping
 * at the first, so one run reports them together and an empty list means nothing was found.
 * Screenshots go below a folder that the environment can override.
 */
#include "platform/ui/testing/ui_testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/ui/mnemonic.h"

#ifndef OSV_SCREENSHOT_ROOT
// Used when the build defines no folder; being relative, it then depends on the working directory.
#define OSV_SCREENSHOT_ROOT "screenshots"
#endif

namespace osv::ui::testing {

namespace {

QWidget* focusTarget(QWidget* w) {
    while (w && w->focusProxy()) w = w->focusProxy();
    return w;
}

std::string describe(const QWidget* w) {
    if (!w) return "nothing";
    std::ostringstream s;
    // The id is preferred because tests address controls by it; the object name and then a fixed
    // word stand in when it is absent.
    if (auto id = controlIdOf(w))
        s << *id;
    else if (!w->objectName().isEmpty())
        s << w->objectName().toStdString();
    else
        s << "unnamed";
    s << " (" << w->metaObject()->className() << ")";
    return s.str();
}

std::string describe(const QRect& r) {
    std::ostringstream s;
    s << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return s.str();
}

// The width a caption needs inside its control, or -1 when the control has no caption to check.
int neededWidth(const QWidget* w) {
    QFontMetrics fm(w->font());
    if (auto* b = qobject_cast<const QPushButton*>(w)) {
        if (b->text().isEmpty()) return -1;
        // The style's button margin is counted once for each side of the text.
        int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        return fm.horizontalAdvance(QString::fromStdString(captionText(b->text().toStdString()))) +
               2 * margin;
    }
    // The size hint is used here because the indicator and its spacing take room beside the text.
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
        return w->sizeHint().width();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        // Wrapped text has no single needed width; checkLayout tests its height instead. Empty and
        // picture labels have no caption to measure.
        if (l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull()) return -1;
        // Rich text is measured by its plain text, since the tags take no room on screen. Under
        // AutoText the same Qt guess decides which kind it is.
        bool rich = l->textFormat() == Qt::RichText ||
                    (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        QString shown = rich ? QTextDocument(l->text()).toPlainText()
                             : QString::fromStdString(captionText(l->text().toStdString()));
        int widest = 0;
        // The longest line decides: lines of 20 and 35 pixels with a margin of 2 and no frame need
        // 35 + 4 = 39.
        for (const QString& line : shown.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
        return widest + 2 * l->margin() + 2 * l->frameWidth();
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (g->title().isEmpty()) return -1;
        return fm.horizontalAdvance(QString::fromStdString(captionText(g->title().toStdString())));
    }
    return -1;
}

}  // namespace

QWidget* findById(const QWidget* root, std::uint32_t id) {
    QWidget* w = findControl(root, id);
    // EXPECT_NE records the failure but lets the test go on, so the caller still receives null and
    // must not use it unchecked.
    EXPECT_NE(w, nullptr) << "no control " << id << " in " << describe(root);
    return w;
}

bool showAndActivate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // Activation arrives asynchronously, so this waits up to 2000 milliseconds and returns false
    // if the window is still inactive.
    return QTest::qWaitForWindowActive(window, 2000);
}

::testing::AssertionResult expectTabChain(QWidget* window, const std::vector<std::uint32_t>& ids) {
    if (ids.empty()) return ::testing::AssertionSuccess();
    std::vector<QWidget*> chain;
    for (std::uint32_t id : ids) {
        // Focus lands on the proxy's target, so the chain stores that widget and not the compound
        // control itself.
        QWidget* w = focusTarget(findControl(window, id));
        if (!w) return ::testing::AssertionFailure() << "no control " << id;
        chain.push_back(w);
    }
    // Tab presses depend on the window being active; a window that already is active is left
    // alone.
    if (!window->isActiveWindow() && !showAndActivate(window))
        return ::testing::AssertionFailure() << "the window cannot be activated";
    chain[0]->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // The start is verified first; otherwise a control that refuses focus would be reported as a
    // wrong Tab step.
    if (QApplication::focusWidget() != chain[0])
        return ::testing::AssertionFailure() << "control " << ids[0] << " does not take the focus";
    // The forward pass ends on the first control, which is where the backward pass has to begin.
    for (int pass = 0; pass < 2; ++pass) {
        bool forward = pass == 0;
        for (std::size_t step = 1; step <= chain.size(); ++step) {
            // With three controls, forward goes 0 to 1, 1 to 2, 2 to 0, and backward goes 0 to 2,
            // 2 to 1, 1 to 0. The remainder handles the wrap at either end.
            std::size_t from = forward ? step - 1 : (chain.size() - step + 1) % chain.size();
            std::size_t to = forward ? step % chain.size() : chain.size() - step;
            QWidget* focus = QApplication::focusWidget();
            if (forward)
                QTest::keyClick(focus, Qt::Key_Tab);
            else
                QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
            // Focus is read again after each key, and the walk stops at the first wrong step
            // because later ones would start from the wrong control.
            QWidget* now = QApplication::focusWidget();
            if (now != chain[to])
                return ::testing::AssertionFailure()
                       << (forward ? "Tab" : "Shift+Tab") << " from " << ids[from] << " went to "
                       << describe(now) << " instead of " << ids[to];
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> checkLayout(const QWidget* window) {
    std::vector<std::string> problems;
    std::vector<const QWidget*> named;
    // Visibility is asked relative to the window, so the check also works before the window is
    // shown, while explicitly hidden controls are left out.
    for (const QWidget* w : window->findChildren<QWidget*>())
        if (controlIdOf(w) && w->isVisibleTo(window)) named.push_back(w);

    for (const QWidget* w : named) {
        const QWidget* p = w->parentWidget();
        // A child's geometry is in its parent's coordinates, so it compares directly with the
        // parent's own rectangle.
        if (p && !p->rect().contains(w->geometry()))
            problems.push_back("control " + describe(w) + " at " + describe(w->geometry()) +
                               " lies outside " + describe(p) + " of " + describe(p->rect()));
        int needed = neededWidth(w);
        // A needed width of -1 means there is no caption to check, and the height test below skips
        // it in the same way.
        if (needed >= 0 && needed > w->width())
            problems.push_back("the caption of " + describe(w) + " needs " + std::to_string(needed) +
                               " pixels and has " + std::to_string(w->width()));
        if (auto* l = qobject_cast<const QLabel*>(w);
            l && l->wordWrap() && l->heightForWidth(l->width()) > l->height())
            problems.push_back("the wrapped text of " + describe(w) + " needs " +
                               std::to_string(l->heightForWidth(l->width())) + " pixels of height and has " +
                               std::to_string(l->height()));
        if (needed >= 0 && QFontMetrics(w->font()).height() > w->height())
            problems.push_back("the caption of " + describe(w) + " is taller than the control");
    }
    for (std::size_t i = 0; i < named.size(); ++i)
        for (std::size_t j = i + 1; j < named.size(); ++j) {
            const QWidget* a = named[i];
            const QWidget* b = named[j];
            // Geometries under different parents use different origins and cannot be compared.
            if (a->parentWidget() != b->parentWidget()) continue;
            // Controls can sit inside a group box's frame while being its siblings, so that
            // overlap is expected.
            if (qobject_cast<const QGroupBox*>(a) || qobject_cast<const QGroupBox*>(b)) continue;
            // Touching edges do not count: a 10 pixel wide control at x 0 and its neighbour at x
            // 10 share no pixel.
            if (a->geometry().intersects(b->geometry()))
                problems.push_back("controls " + describe(a) + " and " + describe(b) + " overlap");
        }
    return problems;
}

::testing::AssertionResult layoutIsClean(const QWidget* window) {
    auto problems = checkLayout(window);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    for (const auto& p : problems) r << p << "\n";
    return r;
}

std::vector<std::string> checkMnemonics(const QWidget* window) {
    std::vector<std::string> problems;
    std::map<char32_t, std::vector<const QWidget*>> byLetter;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        // The search descends into child dialogs too; those are separate windows with mnemonics of
        // their own, so their controls are skipped.
        if (!w->isVisibleTo(window) || w->window() != window) continue;
        QString text;
        if (auto* b = qobject_cast<const QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<const QLabel*>(w))
            text = l->text();
        else if (auto* g = qobject_cast<const QGroupBox*>(w))
            text = g->title();
        auto m = mnemonicOf(text.toStdString());
        if (!m) continue;
        // A label cannot take the focus for its mnemonic; without a buddy the key has nowhere to
        // send it.
        if (auto* l = qobject_cast<const QLabel*>(w); l && !l->buddy())
            problems.push_back("label \"" + text.toStdString() + "\" has a mnemonic and no buddy");
        byLetter[*m].push_back(w);
    }
    for (const auto& [letter, widgets] : byLetter) {
        if (widgets.size() < 2) continue;
        std::string p = "mnemonic shared by";
        for (const QWidget* w : widgets) p += " " + describe(w);
        problems.push_back(p);
    }
    return problems;
}

std::filesystem::path screenshotDir() {
    // A variable that is set but empty counts as unset.
    if (const char* d = std::getenv("OSV_SCREENSHOT_DIR"); d && *d) return d;
    return OSV_SCREENSHOT_ROOT;
}

std::filesystem::path saveScreenshot(QWidget* widget, const std::string& relativePath) {
    std::filesystem::path file = screenshotDir() / relativePath;
    // The += appends text without a separator: "dialogs/open" becomes "dialogs/open.png". A name
    // such as "v1.2" already counts as having an extension.
    if (!file.has_extension()) file += ".png";
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The error code overload reports failure without throwing, so it becomes the empty path
    // callers test for.
    if (ec) return {};
    QPixmap picture = widget->grab();
    // The data is written as PNG whatever extension the name carries.
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) return {};
    return file;
}

}  // namespace osv::ui::testing

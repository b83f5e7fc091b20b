/*
 * Turns the agent's state into an icon, tip and menu in the notification area, and clicks on it
 * into commands. update reads the agent's flags and the status, lets trayLook choose the picture
 * and tip, and creates the icon on first use. Clicks go through notify, where OnTrayNotify decides
 * and the answer is carried out through the seams, so the class itself calls neither the driver
 * nor the agent's window. A chosen menu item comes back to the window as an ordinary command. Once
 * removeForGood has run, update can no longer bring the icon back.
 */
#include "agent/tray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "agent/agent_flags.h"
#include "agent/agent_ids.h"
#include "agent/agent_texts.h"
#include "agent/product_programs.h"
#include "agent/tray_state.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace osv::korvid {

namespace {

// A shield in the status colour, with a keyhole.
QPixmap drawShield(int size, QColor colour) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are fractions of the side, so one outline serves both sizes: at 16 pixels
    // the top point lies at (8, 0.8), at 32 at (16, 1.6).
    const qreal s = size;
    QPainterPath shield;
    shield.moveTo(s * 0.5, s * 0.05);
    shield.lineTo(s * 0.92, s * 0.2);
    shield.cubicTo(s * 0.92, s * 0.6, s * 0.75, s * 0.85, s * 0.5, s * 0.97);
    shield.cubicTo(s * 0.25, s * 0.85, s * 0.08, s * 0.6, s * 0.08, s * 0.2);
    shield.closeSubpath();
    painter.setPen(QPen(Qt::black, size >= 32 ? 2 : 1));
    painter.setBrush(colour);
    painter.drawPath(shield);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(s * 0.5, s * 0.42), s * 0.1, s * 0.1);
    // The slot starts at 0.45 of the height, inside the circle that reaches down to 0.52, so the
    // two join into one keyhole without a gap.
    painter.drawRect(QRectF(s * 0.46, s * 0.45, s * 0.08, s * 0.25));
    return pixmap;
}
}  // namespace

QIcon agentIcon(std::uint32_t id) {
    QColor colour(0x90, 0x90, 0x90);  // 103: checking, or nobody logged on
    if (id == 100) colour = QColor(0x2e, 0xa0, 0x43);
    if (id == 101) colour = QColor(0xf0, 0xc0, 0x20);
    if (id == 102) colour = QColor(0xf0, 0x80, 0x20);
    QIcon icon;
    icon.addPixmap(drawShield(16, colour));
    icon.addPixmap(drawShield(32, colour));
    return icon;
}

Tray::Seams Tray::systemSeams(std::uint32_t window) {
    Seams seams;
    seams.available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    seams.status = [] { return GetAgentStatus(); };
    seams.windowEnabled = [] { return QApplication::activeModalWidget() == nullptr; };
    // The window number is captured by value, so the seams stay usable after this function has
    // returned.
    seams.command = [window](std::uint32_t command) {
        win::postMessage(window, win::kWmCommand, command, 0);
    };
    seams.openControlCenter = [window] { OpenControlCenter(window); };
    seams.beep = [] { QApplication::beep(); };
    return seams;
}

Tray::Tray(Seams seams) : seams_(std::move(seams)) {}

Tray::~Tray() = default;

void Tray::update(bool show) {
    if (!seams_.available()) {
        shown_ = false;
        return;
    }
    // Hiding is handled before the shutdown test below, so an icon can still be taken away while
    // the agent shuts down.
    if (!show) {
        if (shown_ && icon_) icon_->hide();
        shown_ = false;
        return;
    }
    if (gone_ || agentFlags().shutDown) return;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        // The lambda's `this` stays valid because the Tray owns the icon: the connection ends with
        // its sender, and the Tray can be neither copied nor moved.
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::DoubleClick) notify(kLeftDoubleClick);
                             if (reason == QSystemTrayIcon::Context) notify(kRightButtonDown);
                         });
    }
    const AgentFlags& flags = agentFlags();
    const bool loggedOn = flags.loggedOn;
    // With nobody logged on the driver is not asked at all.
    std::uint32_t status = loggedOn ? seams_.status() : kStatusChecking;
    if (status == kStatusUnknown) status = kStatusChecking;
    const TrayLook look = trayLook(loggedOn, status, flags.autoDecrypt);
    iconId_ = look.icon;
    icon_->setIcon(agentIcon(look.icon));
    icon_->setToolTip(QString::fromStdString(look.tip));
    if (!shown_) {
        icon_->show();
        shown_ = true;
    }
}

void Tray::removeForGood() {
    gone_ = true;
    if (icon_) icon_->hide();
    icon_.reset();
    shown_ = false;
}

QString Tray::tip() const {
    return icon_ ? icon_->toolTip() : QString();
}

// The answer is returned only after the action is done; for the menu that means after it has
// closed.
int Tray::notify(std::uint32_t mouseMessage) {
    const TrayAnswer answer = OnTrayNotify(kTrayIconId, mouseMessage, seams_.windowEnabled());
    switch (answer.action) {
        case TrayAction::OpenControlCenter:
            seams_.openControlCenter();
            break;
        case TrayAction::OpenMenu:
            openMenu();
            break;
        case TrayAction::Beep:
            seams_.beep();
            break;
        case TrayAction::None:
            break;
    }
    return answer.result;
}

// Asks for the status afresh instead of using what the icon last showed, so the menu can be ahead
// of the picture until the next update.
std::unique_ptr<QMenu> Tray::buildMenu() const {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName("trayMenu");
    const AgentFlags& flags = agentFlags();
    const bool loggedOn = flags.loggedOn;
    const std::uint32_t status = loggedOn ? seams_.status() : kStatusChecking;
    for (const TrayMenuItem& item : trayMenu(loggedOn, flags.autoDecrypt, status)) {
        QAction* action = menu->addAction(QString::fromStdString(agentText(item.text)));
        action->setData(item.command);
    }
    return menu;
}

void Tray::openMenu() {
    // exec runs its own event loop, so another right click can arrive while the menu is open; it
    // must not open a second one.
    if (menuOpen_) return;
    menuOpen_ = true;
    std::unique_ptr<QMenu> menu = buildMenu();
    QAction* chosen = menu->exec(QCursor::pos());
    // Read before the menu is destroyed, since the menu owns its actions. A menu closed without a
    // choice gives no action and so 0, which sends nothing.
    const std::uint32_t command = chosen ? chosen->data().toUInt() : 0;
    menu.reset();
    menuOpen_ = false;
    if (command != 0) seams_.command(command);
}

// Posting returns without waiting for the refresh, so a worker never touches the icon itself.
void postTrayRefresh(std::uint32_t window) {
    win::postMessage(window, win::kWmCommand, cmd::kRefreshTray, 0);
}

}  // namespace osv::korvid

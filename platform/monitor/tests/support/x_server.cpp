/*
 * Runs an Xvfb process, learns from its output which display it chose, and opens a connection that
 * the saver calls use. If the program is missing, no display number arrives within 30 seconds or
 * the connection fails, connection_ stays null and started() is false. The saver calls do not
 * check this, so callers must.
 */
#include "platform/monitor/tests/support/x_server.h"

#include <X11/Xlib.h>

#include <filesystem>
#include <vector>

#include "platform/win/testing/child_process.h"

namespace osv::monitor::testing {

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

struct VirtualXServer::Server {
    // -displayfd 1 makes the server write its display number to standard output, where the
    // constructor reads it; -noreset keeps it from resetting when its last client leaves.
    explicit Server(const std::string& screen)
        : process({kXvfb, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen}) {}
    osv::testing::ChildProcess process;
};

bool VirtualXServer::installed() {
    return std::filesystem::exists(kXvfb);
}

VirtualXServer::VirtualXServer(const std::string& screen) {
    if (!installed()) return;
    server_ = std::make_unique<Server>(screen);
    // The server picks a free display and says which on its output.
    const auto number = server_->process.readLine(std::chrono::seconds(30));
    if (!number) return;
    display_ = ":" + *number;
    connection_ = XOpenDisplay(display_.c_str());
}

VirtualXServer::~VirtualXServer() {
    // Runs before the members are destroyed, so the connection closes while server_ still exists.
    if (connection_) XCloseDisplay(static_cast<Display*>(connection_));
}

void VirtualXServer::setSaver(int timeoutSeconds, int intervalSeconds) {
    auto* d = static_cast<Display*>(connection_);
    XSetScreenSaver(d, timeoutSeconds, intervalSeconds, DefaultBlanking, DefaultExposures);
    XSync(d, False);
}

std::pair<int, int> VirtualXServer::saver() {
    int timeout = -1, interval = -1, blanking = -1, exposures = -1;
    XGetScreenSaver(static_cast<Display*>(connection_), &timeout, &interval, &blanking, &exposures);
    return {timeout, interval};
}

}  // namespace osv::monitor::testing

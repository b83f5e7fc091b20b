#pragma once
// A virtual X server of the test's own (Xvfb), and its screen-saver settings
// read and written over a connection of the test. Kept apart from the Qt
// headers, which the X headers' macros break.
#include <memory>
#include <optional>
#include <string>

namespace osv::monitor::testing {

class VirtualXServer {
  public:
    // Starts the server with one screen of that size ("WxHxDepth");
    // started() tells whether it runs and is connected.
    explicit VirtualXServer(const std::string& screen = "1280x1024x24");
    ~VirtualXServer();
    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;

    static bool installed();
    bool started() const { return connection_ != nullptr; }
    // ":<n>", for DISPLAY.
    const std::string& display() const { return display_; }

    void setSaver(int timeoutSeconds, int intervalSeconds);
    // The saver's timeout and interval as the server has them now.
    std::pair<int, int> saver();

  private:
    struct Server;
    std::unique_ptr<Server> server_;
    std::string display_;
    void* connection_ = nullptr;
};

}  // namespace osv::monitor::testing

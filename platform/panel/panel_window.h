#pragma once
// The Passwords panel's window: one button that hands the window's own
// handle to the plug-in's password change. It shows and stores nothing of
// its own.
#include <QWidget>
#include <memory>

#include "platform/panel/password_provider.h"
#include "platform/win/qt/widget_window.h"

class QPushButton;

namespace osv::panel {

inline constexpr const char* kPanelTitle = "Passwords";
inline constexpr const char* kChangeButtonText = "Change Ostrival Password...";
inline constexpr const char* kPanelClassName = "OstrivalPasswordsPanel";

class PanelWindow : public QWidget {
  public:
    explicit PanelWindow(const PasswordProvider& provider);
    ~PanelWindow() override;

    win::Hwnd handle() const { return endpoint_->handle(); }
    QPushButton* changeButton() const { return change_; }

  private:
    const PasswordProvider& provider_;
    QPushButton* change_;
    std::unique_ptr<win::qt::WidgetWindow> endpoint_;
};

}  // namespace osv::panel

#pragma once
// Pieces every window of the library builds the same way.
#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <string>

#include "platform/monitor/monitor_texts.h"
#include "platform/ui/password_edit.h"

namespace osv::monitor {

QLabel* makeLabel(QWidget* parent, std::uint32_t id, const std::string& text, QWidget* buddy = nullptr);
QPushButton* makeButton(QWidget* parent, std::uint32_t id, const std::string& text);
// A masked edit that takes as much as the library's password fields hold.
ui::PasswordEdit* makePasswordEdit(QWidget* parent, std::uint32_t id);

// A box over the library's window with the library's caption.
void tellUser(const std::string& message, TextId caption, bool error = true);

// Paints the window as a cover: white on black. Where it lies and what it
// holds is XCover's.
void makeCover(QWidget* window);

}  // namespace osv::monitor

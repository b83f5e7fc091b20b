#pragma once
// The lines of the user lists, drawn by the program: the icon of the user's
// kind (3124, a key, for a key-chain user; 3125, a person, for everyone else)
// and the name 20 pixels to its right, in the highlight colours when the line
// is selected.
#include <QIcon>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <cstdint>
#include <vector>

#include "control-center/user_list.h"

namespace osv::mirka {

inline constexpr std::uint32_t kIconSize = 16;
inline constexpr int kLineTextIndent = 20;
// The item role that carries a line's icon id.
inline constexpr int kLineIconRole = Qt::UserRole;
// The item role that carries the line's node.
inline constexpr int kLineNodeRole = Qt::UserRole + 1;

// The icon with that id (3124 or 3125), drawn once.
QIcon userIcon(std::uint32_t iconId);

class UserLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A list of users with its id, its lines drawn by UserLineDelegate.
QListWidget* makeUserList(QWidget* parent, std::uint32_t id);

// Shows `lines` in `list`, each with its icon id, and keeps `selected`
// selected when it is among them (else the first line).
void showUserLines(QListWidget* list, const std::vector<UserNode*>& lines, const UserNode* selected);

}  // namespace osv::mirka

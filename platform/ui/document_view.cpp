/*
 * Ties views to their document: each view joins the list when built and leaves it when destroyed.
 */
#include "platform/ui/document_view.h"

#include <algorithm>

namespace osv::ui {

void Document::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    emit titleChanged();
}

View::View(Document* document, QWidget* parent) : QWidget(parent), document_(document) {
    if (document_) {
        document_->views_.push_back(this);
        emit document_->viewsChanged();
    }
}

View::~View() {
    // When the document was destroyed first, the QPointer is null and there is no list to leave.
    if (!document_) return;
    auto& v = document_->views_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (v.empty())
        document_->deleteLater();  // the last window of a document closes the document
    else
        emit document_->viewsChanged();
}

}  // namespace osv::ui

#pragma once
// Documents and their views for a multiple-document frame. A document holds
// what one window shows (a report), its views show it; a document goes when
// its last view is closed (or with the frame that shows it). Commands reach
// the current view first, then its document.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

class View;

class OSV_UI_API Document : public QObject {
    Q_OBJECT
  public:
    explicit Document(const QString& title = {}, QObject* parent = nullptr)
        : QObject(parent), title_(title) {}

    QString title() const { return title_; }
    void setTitle(const QString& title);
    const std::vector<View*>& views() const { return views_; }

    // A command the current view did not handle; true when handled.
    virtual bool onCommand(std::uint32_t) { return false; }

  signals:
    void titleChanged();
    void viewsChanged();

  private:
    friend class View;
    std::vector<View*> views_;
    QString title_;
};

class OSV_UI_API View : public QWidget {
    Q_OBJECT
  public:
    explicit View(Document* document, QWidget* parent = nullptr);
    ~View() override;

    Document* document() const { return document_; }

    // A command of the frame, asked first of the current view; true when handled.
    virtual bool onCommand(std::uint32_t) { return false; }

  private:
    QPointer<Document> document_;
};

}  // namespace osv::ui

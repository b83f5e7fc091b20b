#pragma once
// The report's page layout on a Qt paint device: the print font, measured
// against the device, and a canvas that draws with a QPainter or, without
// one, only measures (to plan the pages).
#include <QFont>

#include "audit-viewer/print_canvas.h"
#include "audit-viewer/ui/font_text_metrics.h"

class QPainter;
class QPaintDevice;

namespace osv::tesslor {

// "Arial" at normal weight, its cell 38/300 inch high at the device's
// resolution (38 units of a 300-dpi printer).
QFont printFont(const QPaintDevice& device);

class QtPrintCanvas : public PrintCanvas {
  public:
    QtPrintCanvas(const QFont& font, const QPaintDevice& device, QPainter* painter = nullptr);

    int averageCharWidth() const override;
    int textWidth(std::string_view utf8) const override;
    std::optional<int> quickWidth(std::string_view utf8) const override;
    int lineHeight() const override;
    void drawText(int x, int y, std::string_view utf8) override;
    void drawLine(int x1, int y1, int x2, int y2) override;
    void fillLightGrey(int x, int y, int width, int height) override;
    void setTransparentText(bool transparent) override;

  private:
    FontTextMetrics text_;
    QPainter* painter_;
};

}  // namespace osv::tesslor

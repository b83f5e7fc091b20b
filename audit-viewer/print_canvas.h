#pragma once
// What the report's page layout draws on: a printer page, or a canvas that
// only measures (to plan the pages) or records (tests). Coordinates are the
// device's units, y growing down; a text is placed by its top-left corner.
#include <string_view>

#include "audit-viewer/column_widths.h"

namespace osv::tesslor {

class PrintCanvas : public TextMetrics {
  public:
    // The height of a line of the print font: its height plus external
    // leading.
    virtual int lineHeight() const = 0;
    virtual void drawText(int x, int y, std::string_view utf8) = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2) = 0;
    // Fills a rectangle with light grey (RGB 192, 192, 192).
    virtual void fillLightGrey(int x, int y, int width, int height) = 0;
    // Texts drawn after this leave what is under them (true) or paint their
    // box in the page's colour first (false, the start).
    virtual void setTransparentText(bool transparent) = 0;
};

}  // namespace osv::tesslor

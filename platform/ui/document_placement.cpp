#include "platform/ui/document_placement.h"

#include <algorithm>

namespace osv::ui {

DocumentPlace placeNewDocument(int areaWidth, int areaHeight, int openWindows, int step) {
    const int width = std::max(areaWidth, 0);
    const int height = std::max(areaHeight, 0);
    const int steps = kCascadePlaces - 1;
    const int wanted = std::max(step, 0);
    // Each side gives the cascade at most a quarter of itself.
    const int stepX = std::min(wanted, width / 4 / steps);
    const int stepY = std::min(wanted, height / 4 / steps);
    const int place = std::max(openWindows, 0) % kCascadePlaces;
    return {place * stepX, place * stepY, width - steps * stepX, height - steps * stepY};
}

}  // namespace osv::ui

#pragma once
// Where a multiple-document frame puts a new document window: large enough to
// show what a report holds, wholly inside the frame's client area, and a
// little below and right of the one before, so every title stays in view.
#include "platform/ui/export.h"

namespace osv::ui {

struct DocumentPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DocumentPlace&, const DocumentPlace&) = default;
};

// The cascade has this many places; the window after the last starts at the
// corner again.
inline constexpr int kCascadePlaces = 4;

// The place of a new window in a client area of `areaWidth` by `areaHeight`
// while `openWindows` others are open, stepping by `step` (a title bar's
// height). The window is the area less room for the cascade's steps; where
// the area is small the steps shrink (to at most a quarter of the area), so
// the window keeps most of it.
OSV_UI_API DocumentPlace placeNewDocument(int areaWidth, int areaHeight, int openWindows, int step);

}  // namespace osv::ui

#pragma once

// Where a window opens: never larger than the available area of its screen
// (room left for the window manager's frame), centred on the window it is
// opened from, cascaded when another window of its kind already sits there.

#include <QRect>
#include <QSize>

class QWidget;

namespace WindowPlacement {

// The size a window of that size gets on a screen with that available area.
QSize fitted(const QSize &size, const QRect &available);
// Resizes the window to fit the screen of the anchor (the primary screen
// without one) and moves it centred on the anchor, inside the available
// area. Call before the window is shown.
void place(QWidget *window, QWidget *anchor);

} // namespace WindowPlacement

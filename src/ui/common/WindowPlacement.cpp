/*
 * Sizes a window to its screen and then finds it a position. place() settles the size first, since
 * the centring and the limits at the screen's edges depend on it. It then moves the expected frame
 * in steps away from visible windows of the same class.
 */
#include "WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace {

// What a window manager may add around a window: borders and a title bar.
const QSize kFrame(16, 48);
// The step between cascaded windows.
const int kCascade = 32;

bool occupied(const QWidget *window, const QPoint &topLeft)
{
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && other->pos() == topLeft
            && qstrcmp(other->metaObject()->className(), window->metaObject()->className()) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace WindowPlacement {

QSize fitted(const QSize &size, const QRect &available)
{
    // On 1920 x 1040 the limit is 1904 x 992; it does not go below 240 x 180.
    return size.boundedTo((available.size() - kFrame).expandedTo(QSize(240, 180)));
}

void place(QWidget *window, QWidget *anchor)
{
    if (!window)
        return;
    QScreen *screen = anchor ? anchor->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize size = fitted(window->size(), available);
    // A layout's own minimum must not push the window beyond the screen.
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    // This comes before resize(), which would not go below the old minimum.
    if (least.width() > size.width() || least.height() > size.height())
        window->setMinimumSize(least.boundedTo(size));
    window->resize(size);

    QRect frame(QPoint(0, 0), size + kFrame);
    frame.moveCenter(anchor && anchor->isVisible() ? anchor->frameGeometry().center() : available.center());
    const auto inside = [&available](QRect rect) {
        // right() is left + width - 1, hence the + 1. The outer qMax lets the left edge win when
        // the frame is wider than the area.
        rect.moveLeft(qMax(available.left(), qMin(rect.left(), available.right() + 1 - rect.width())));
        rect.moveTop(qMax(available.top(), qMin(rect.top(), available.bottom() + 1 - rect.height())));
        return rect;
    };
    frame = inside(frame);
    // In the corner inside() pulls the frame back to the same point, so the count of 8 is what
    // ends the search there.
    for (int step = 0; step < 8 && occupied(window, frame.topLeft()); ++step)
        frame = inside(frame.translated(kCascade, kCascade));
    window->move(frame.topLeft());
}

} // namespace WindowPlacement

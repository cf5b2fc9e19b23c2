#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <functional>

// A real message box as a person meets it: shown by `show` (which runs it
// modally), handed to `look` once it is on the screen, then answered with
// its OK button (or its first one).
namespace ShownBox {

inline void whileShown(const std::function<void()> &show, const std::function<void(QMessageBox *)> &look)
{
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        look(box);
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        if (!ok)
            ok = box->buttons().value(0);
        ok->click();
    });
    poll.start();
    show();
}

// Empty when the box and each of its visible buttons lie within the
// available room of the box's screen; else what does not.
inline QString offScreen(QMessageBox *box)
{
    const QRect room = box->screen()->availableGeometry();
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    if (!room.contains(box->frameGeometry()))
        return QStringLiteral("the box %1 is not within %2").arg(text(box->frameGeometry()), text(room));
    for (QAbstractButton *button : box->buttons()) {
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (button->isVisible() && !room.contains(onScreen))
            return QStringLiteral("the button %1 lies outside the screen").arg(button->text());
    }
    return QString();
}

// The box's "Show Details..." button, or null.
inline QAbstractButton *detailsButton(QMessageBox *box)
{
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            return button;
    }
    return nullptr;
}

} // namespace ShownBox

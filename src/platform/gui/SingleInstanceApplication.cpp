/*
 * Joins the application object to a guard that decides which process is the running instance and
 * carries texts between processes. A text received by the guard is emitted again as this object's
 * messageReceived, which in turn can trigger activateWindow().
 */
#include "SingleInstanceApplication.h"

#include "SingleInstanceGuard.h"

#include <QWidget>

SingleInstanceApplication::SingleInstanceApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
    , m_guard(new SingleInstanceGuard(key.isEmpty() ? SingleInstanceGuard::defaultKey() : key, this))
{
    m_guard->start();
    // Connecting after start() loses no text, since the guard reads its sockets from the event
    // loop.
    connect(m_guard, &SingleInstanceGuard::messageReceived, this, &SingleInstanceApplication::messageReceived);
}

SingleInstanceApplication::~SingleInstanceApplication() = default;

bool SingleInstanceApplication::isRunning() const
{
    return m_guard->isRunning();
}

bool SingleInstanceApplication::sendMessage(const QString &text, int timeoutMs)
{
    // Returns false at once in the instance that is itself listening.
    return m_guard->sendMessage(text, timeoutMs);
}

void SingleInstanceApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_window = window;
    // Without this, a second call would leave two connections and each text would activate the
    // window twice.
    disconnect(m_activation);
    if (activateOnMessage)
        m_activation = connect(
            this, &SingleInstanceApplication::messageReceived, this, &SingleInstanceApplication::activateWindow);
}

QWidget *SingleInstanceApplication::activationWindow() const
{
    return m_window;
}

void SingleInstanceApplication::activateWindow()
{
    qDebug("activateWindow() called");
    // The QPointer turns null when the window is destroyed.
    if (!m_window)
        return;
    // Only the minimised flag is cleared: setWindowState() does not show a
    // hidden window, so a window hidden in the tray stays there.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
    qDebug("window activated");
}

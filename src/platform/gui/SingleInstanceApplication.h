#pragma once

#include <QApplication>
#include <QPointer>

class SingleInstanceGuard;

// The widgets application object of the client, limited to one running
// instance. It offers what start-up needs: whether another instance runs,
// sending that instance a text with a time-out, and activating a designated
// window whenever a text arrives.
class SingleInstanceApplication : public QApplication
{
    Q_OBJECT

public:
    // Creates the application and takes the running-instance role for key
    // when nobody holds it (the default key: one instance per user).
    SingleInstanceApplication(int &argc, char **argv, const QString &key = QString());
    ~SingleInstanceApplication() override;

    // True when another instance was already running at construction.
    bool isRunning() const;
    // Sends text to the running instance, waiting at most timeoutMs.
    bool sendMessage(const QString &text, int timeoutMs);

    // The window raised by activateWindow(); with activateOnMessage every
    // received text activates it.
    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const;

public slots:
    // Un-minimises, raises and activates the activation window. A hidden
    // window stays hidden.
    void activateWindow();

signals:
    void messageReceived(const QString &text);
    // Clicks on the dock icon; the platforms we build for have none.
    void dockClicked();

private:
    SingleInstanceGuard *m_guard;
    QPointer<QWidget> m_window;
    QMetaObject::Connection m_activation;
};

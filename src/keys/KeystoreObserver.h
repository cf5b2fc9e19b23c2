#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

class KeyManager;
class QWidget;

// The process-wide registry of the accounts' key managers, by profile id.
// The main window, the settings window and the mail workers (on their own
// threads) fetch an account's manager here.
//
// Managers are held through shared pointers made by share(): the last copy
// may be dropped on any thread, and the manager is then deleted on its own
// (the GUI) thread, never on a worker's.
class KeystoreObserver : public QObject
{
    Q_OBJECT

public:
    static KeystoreObserver *instance();

    // A shared pointer that deletes the manager with deleteLater().
    static QSharedPointer<KeyManager> share(KeyManager *manager);

    void setParentWidget(QWidget *parent);
    QWidget *parentWidget() const { return m_parentWidget; }

    // Connects the manager's requests and keeps it under profileId; an
    // earlier manager of the id is dropped (not disconnected).
    void watch(int profileId, const QSharedPointer<KeyManager> &manager);
    // Disconnects every connection of the manager's signals (to any
    // receiver) and drops it.
    void unwatch(int profileId);
    // The same for every manager; then the key-store cache is emptied.
    void unwatchAll();
    // A copy of the registered pointer, null for an unknown id. Any thread.
    QSharedPointer<KeyManager> keyManager(int profileId);

private:
    KeystoreObserver();

    QMutex m_mutex;
    QHash<int, QSharedPointer<KeyManager>> m_managers;
    QWidget *m_parentWidget = nullptr;
};

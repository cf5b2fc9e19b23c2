#pragma once

#include "SendReport.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>

class KeyManager;
class KeystorePrompt;
class QWidget;

// Stands between the accounts' key managers and the user: answers their
// requests (a new key-store password, a key mismatch, a problem report, a
// fresh key to synchronise, an empty key store) by asking through the
// prompt, and runs the two interactive flows of the key page: generating a
// key pair and synchronising the key store with a file or the cloud copy.
//
// It is also the process-wide registry of the managers, by profile id. The
// main window, the settings window and the mail workers (on their own
// threads) fetch an account's manager here. Managers are held through
// shared pointers made by share(): the last copy may be dropped on any
// thread, and the manager is then deleted on its own (the GUI) thread.
//
// Without a prompt (setPrompt) every question counts as declined.
class KeystoreObserver : public QObject
{
    Q_OBJECT

public:
    static KeystoreObserver *instance();

    // A shared pointer that deletes the manager with deleteLater().
    static QSharedPointer<KeyManager> share(KeyManager *manager);

    void setParentWidget(QWidget *parent);
    QWidget *parentWidget() const { return m_parentWidget; }
    // Not owned.
    void setPrompt(KeystorePrompt *prompt) { m_prompt = prompt; }
    KeystorePrompt *prompt() const { return m_prompt; }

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

    // Asks for entropy and, when the dialog was accepted, generates a pair.
    bool generateKeyPair(KeyManager *manager);
    // Synchronises the key store with a local file or the cloud copy.
    void synchronizeKeystore(KeyManager *manager);

    // The problem-report sender of failed public-key uploads.
    SendReport *report() { return &m_report; }

public slots:
    void getNewPassword(const QString &oldPassword);
    void requestKeyAction();
    void requestSendReportAction(const QString &url);
    void onSendReportFinished(bool failed);
    void onPublicKeyUploaded();
    void onSyncEmptyKeystoreOccurred();

private:
    KeystoreObserver();
    KeyManager *senderManager();
    void synchronizeWithCloud(KeyManager *manager);
    void synchronizeWithFile(KeyManager *manager);

    QMutex m_mutex;
    QHash<int, QSharedPointer<KeyManager>> m_managers;
    SendReport m_report;
    QPointer<KeyManager> m_reportManager;
    QWidget *m_parentWidget = nullptr;
    KeystorePrompt *m_prompt = nullptr;
};

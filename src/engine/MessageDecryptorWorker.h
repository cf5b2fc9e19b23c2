#pragma once

#include "EventBase.h"
#include "KeyStore.h"
#include "MimeMessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class DbManager;
class MimeManager;
class MimeParser;
class SubscriptionManager;

// Retries the decryption of received messages that the receiver stored as
// placeholders (typically after the user imported the right private key):
// each decrypt-failed download record that still names its raw file is
// decrypted again with the account's private keys, parsed, and the
// placeholder is rewritten with the real message. Asked through the event
// bus; reports each rewritten message and the end of every retry in
// MessageDecryptedResultEvent. Lives on its own thread: create it there, call
// start(), delete it there.
//
// A placeholder is rewritten in one store transaction (message, recipients,
// attachments, download record), after the attachment files were synced to
// disk; its raw file is removed only after the commit, so a failed rewrite
// leaves the placeholder to a later retry.
class MessageDecryptorWorker : public QObject
{
    Q_OBJECT
public:
    MessageDecryptorWorker();
    ~MessageDecryptorWorker() override;

    void retryDecryptMessages(int profileId);
    KeyStore keyStoreFor(int profileId, const QString &userName, const QString &password, bool *ok);
    void editMessageAfterDecryption(const MimeMessage &message);
    void sendDecryptFinished(int profileId);
    void stopAllDecryption();
    void stopDecryption(int profileId);
    int customFolderIdForSender(int profileId, const QString &sender);
    void collectAddresses(const QStringList &addresses);

public slots:
    void start();
    void stop();
    void onMessageDecrypted(EventPtr event);
    void onStopMessageDecrypted(EventPtr event);
    void onFileDecrypted(const QString &uuid, const QString &decryptedPath);
    void onMimeParserFinished(const QString &uuid);

private:
    // Removes what one decryption left behind when its copy is not parsed.
    static void discardDecryption(const QString &decryptedPath, const QStringList &partFiles);

    DbManager *m_db;
    QList<SubscriptionManager *> m_subscriptions;
    QHash<QString, MimeManager *> m_managers;
    QHash<QString, MimeParser *> m_parsers;
    bool m_stopAll = false;
    QList<int> m_stopped;
    // The raw file of each message in work, removed once it is rewritten.
    QHash<QString, QString> m_rawFiles;
};

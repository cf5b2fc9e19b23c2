#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// A real dovecot POP3 server for integration tests, configured under a folder
// of the build tree: plain POP3 (with STLS) and POP3 over TLS on 127.0.0.1
// high ports, one passwd-file user owning a maildir of the given messages.
// dovecot runs its login and mail processes as unprivileged users, so the
// maildir is handed to uid/gid 65534.
class DovecotServer
{
public:
    explicit DovecotServer(const QString &dir);
    ~DovecotServer();

    // True when the dovecot binary is installed and we may hand files to another user.
    static bool isAvailable(QString *why = nullptr);

    // Before start(): TLS certificate and key in PEM.
    void setCertificate(const QByteArray &certPem, const QByteArray &keyPem);
    // Before start(): a message file for the maildir (LF line ends, as delivered).
    void addMessage(const QByteArray &content);
    // Before start(): a message file moved (renamed) into the maildir as the
    // next message, for one too large to be held in memory. It must lie on
    // the same file system as the server's folder.
    void addMessageFile(const QString &path);
    // Fills the maildir with count generated messages of about size bytes each.
    void addGeneratedMessages(int count, int size);

    bool start(QString *error = nullptr);
    void stop();

    quint16 pop3Port() const { return m_pop3Port; }
    quint16 pop3sPort() const { return m_pop3sPort; }
    // Before start(): the login name of the one user ("pop3user" by default;
    // a whole address works too).
    void setUser(const QString &user) { m_user = user; }
    QString user() const { return m_user; }
    // Before start(): keep the maildrop locked for the whole of a session
    // (pop3_lock_session), so that a second login meanwhile is refused.
    void setLockSession(bool on) { m_lockSession = on; }
    QString password() const { return QStringLiteral("pop3 secret"); }
    QList<QByteArray> messages() const { return m_messages; }
    // A message as a POP3 server sends it: CRLF line ends, dot-stuffed.
    static QByteArray asDelivered(const QByteArray &message);
    QString logText() const;

private:
    bool writeConfig(QString *error);
    bool waitForPort(quint16 port, int ms) const;

    QString m_dir;
    QString m_user = QStringLiteral("pop3user");
    bool m_lockSession = false;
    QByteArray m_certPem;
    QByteArray m_keyPem;
    QList<QByteArray> m_messages;
    QStringList m_messageFiles; // per message: the file it is moved from, or empty
    quint16 m_pop3Port = 0;
    quint16 m_pop3sPort = 0;
    qint64 m_pid = 0;
    std::unique_ptr<QTemporaryDir> m_runDir;
};

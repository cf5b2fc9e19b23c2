/*
 * Runs a real dovecot for POP3 tests. Messages, certificate and options are gathered in memory
 * first; start() then has writeConfig() lay out the maildir, the passwd file and dovecot.conf,
 * launches the daemon and waits until its ports answer. The daemon detaches from the process that
 * launched it, so start() takes its pid from master.pid and stop() signals that pid.
 */
#include "DovecotServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const dovecotBinary = "/usr/sbin/dovecot";
// As root the mail belongs to nobody, as on a real server; run by a normal
// user, dovecot runs as that user throughout and the mail stays theirs.
bool asRoot()
{
    return ::geteuid() == 0;
}

uid_t mailUid()
{
    return asRoot() ? 65534 : ::geteuid();
}

gid_t mailGid()
{
    return asRoot() ? 65534 : ::getegid();
}

// Empty when the uid has no passwd entry, as can happen in a container. isAvailable() then
// refuses, because the configuration has to name the user.
QByteArray userName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QByteArray(entry->pw_name) : QByteArray();
}

QByteArray groupName()
{
    const group *entry = ::getgrgid(::getegid());
    return entry ? QByteArray(entry->gr_name) : QByteArray();
}

// Binding to port 0 lets the kernel choose; probe gives the port up again when it goes out of
// scope, so that dovecot can bind it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Hands over path itself, then what lies below it, and stops at the first failure. Without root it
// succeeds without doing anything, since the files already belong to the user dovecot runs as.
bool chownTree(const QString &path)
{
    if (!asRoot())
        return true;
    if (::chown(QFile::encodeName(path).constData(), mailUid(), mailGid()) != 0)
        return false;
    const QFileInfo info(path);
    if (!info.isDir())
        return true;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        if (!chownTree(path + '/' + entry))
            return false;
    }
    return true;
}

} // namespace

DovecotServer::DovecotServer(const QString &dir)
    : m_dir(QDir(dir).absolutePath())
{
}

DovecotServer::~DovecotServer()
{
    // Runs before the members are destroyed, so dovecot is told to end before m_runDir removes the
    // runtime folder.
    stop();
}

bool DovecotServer::isAvailable(QString *why)
{
    if (!QFile::exists(QString::fromLatin1(dovecotBinary))) {
        if (why)
            *why = QStringLiteral("dovecot is not installed (dovecot-pop3d)");
        return false;
    }
    if (!asRoot() && (userName().isEmpty() || groupName().isEmpty())) {
        if (why)
            *why = QStringLiteral("the user running the tests has no name to run dovecot as");
        return false;
    }
    return true;
}

void DovecotServer::setCertificate(const QByteArray &certPem, const QByteArray &keyPem)
{
    m_certPem = certPem;
    m_keyPem = keyPem;
}

void DovecotServer::addMessage(const QByteArray &content)
{
    // The two lists grow together: index i is the same message in both, and an empty path says
    // that its content is in m_messages.
    m_messages.append(content);
    m_messageFiles.append(QString());
}

void DovecotServer::addMessageFile(const QString &path)
{
    // The empty entry keeps the indexes aligned; messages() shows such a message as empty.
    m_messages.append(QByteArray());
    m_messageFiles.append(path);
}

void DovecotServer::addGeneratedMessages(int count, int size)
{
    for (int i = 0; i < count; ++i) {
        QByteArray message = "From: Sender <sender@example.org>\nTo: pop3user@example.org\nSubject: Message "
            + QByteArray::number(i) + "\nMessage-ID: <gen-" + QByteArray::number(i)
            + "@example.org>\nContent-Type: text/plain; charset=us-ascii\n\n";
        int line = 0;
        // Whole lines of 77 bytes (78 with the extra dot) are added until size is reached, so a
        // message can end up to 77 bytes above it.
        while (message.size() < size) {
            QByteArray text = "Line " + QByteArray::number(line++) + " of message " + QByteArray::number(i) + ": ";
            text = text.leftJustified(76, char('a' + (line % 26)));
            // line has already been incremented here, so the first line to get a dot is the one
            // numbered 39.
            if (line % 40 == 0)
                text.prepend('.'); // exercise dot-stuffing
            message += text + '\n';
        }
        m_messages.append(message);
        m_messageFiles.append(QString());
    }
}

// For example "a\n.b\n" becomes "a\r\n..b\r\n". A last line without a newline gets its CRLF too;
// the lone dot that ends a POP3 reply is not added.
QByteArray DovecotServer::asDelivered(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 30);
    const QList<QByteArray> lines = message.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // split() leaves an empty piece behind a final newline, which is not a line of the
        // message.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        if (line.startsWith('.'))
            out += '.';
        out += line;
        out += "\r\n";
    }
    return out;
}

QString DovecotServer::logText() const
{
    QFile file(m_dir + "/dovecot.log");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll().right(4000));
}

// Writes what the daemon reads, in an order that matters: the messages are in place before
// chownTree() hands over the home folder, and the ports are chosen before the text that names
// them. error must not be null, which start() sees to. After a failure the files written so far
// stay.
bool DovecotServer::writeConfig(QString *error)
{
    QDir().mkpath(m_dir);
    QDir root(m_dir);
    for (const char *sub : { "state", "home" })
        root.mkpath(QString::fromLatin1(sub));
    const QString maildir = m_dir + "/home/Maildir";
    for (const char *sub : { "cur", "new", "tmp" })
        root.mkpath(maildir + '/' + QString::fromLatin1(sub));
    // Message 2, for example, becomes 1700000002.M2P1.localhost:2,S. A message given by path is
    // moved, so its source is gone afterwards; QFile::rename() does not overwrite an existing
    // target.
    for (int i = 0; i < m_messages.size(); ++i) {
        // Unique names in delivery order; "cur" with the seen flag, as after a first read.
        const QString name = QStringLiteral("%1.M%2P1.localhost:2,S").arg(1700000000 + i).arg(i);
        const QString source = m_messageFiles.value(i);
        if (!source.isEmpty() ? !QFile::rename(source, maildir + "/cur/" + name)
                              : !writeFile(maildir + "/cur/" + name, m_messages.at(i))) {
            *error = QStringLiteral("cannot write the maildir");
            return false;
        }
    }
    if (!chownTree(m_dir + "/home")) {
        *error = QStringLiteral("cannot hand the maildir to uid %1").arg(mailUid());
        return false;
    }
    ::chmod(QFile::encodeName(m_dir).constData(), 0755);

    const bool tls = !m_certPem.isEmpty();
    if (tls && (!writeFile(m_dir + "/cert.pem", m_certPem) || !writeFile(m_dir + "/key.pem", m_keyPem))) {
        *error = QStringLiteral("cannot write the certificate");
        return false;
    }
    // The fields are user, password, uid, gid, an empty one, home and two empty ones. The same
    // file serves as passdb and userdb below, so it decides both the login and whose mail is
    // opened.
    const QByteArray passwd = user().toUtf8() + ":{PLAIN}" + password().toUtf8() + ':' + QByteArray::number(mailUid())
        + ':' + QByteArray::number(mailGid()) + "::" + QFile::encodeName(m_dir + "/home") + "::\n";
    if (!writeFile(m_dir + "/passwd", passwd)) {
        *error = QStringLiteral("cannot write the passwd file");
        return false;
    }

    m_pop3Port = freePort();
    m_pop3sPort = freePort();
    QByteArray conf;
    // Unix socket paths are limited to 108 bytes: the runtime folder lives in a
    // short temporary folder, everything else under the build folder.
    m_runDir.reset(new QTemporaryDir(QStringLiteral("/tmp/nmcdv-XXXXXX")));
    if (!m_runDir->isValid()) {
        *error = QStringLiteral("cannot make the runtime folder");
        return false;
    }
    ::chmod(QFile::encodeName(m_runDir->path()).constData(), 0755);
    conf += "base_dir = " + QFile::encodeName(m_runDir->path()) + "\n";
    conf += "state_dir = " + QFile::encodeName(m_dir + "/state") + "\n";
    conf += "log_path = " + QFile::encodeName(m_dir + "/dovecot.log") + "\n";
    conf += "instance_name = nmc-test-" + QByteArray::number(m_pop3Port) + "\n";
    conf += "protocols = pop3\n";
    conf += "listen = 127.0.0.1\n";
    if (asRoot()) {
        conf += "default_login_user = dovenull\n";
        conf += "default_internal_user = dovecot\n";
    } else {
        // Without root nothing can change user or chroot: every service runs
        // as the user who started the tests.
        conf += "default_login_user = " + userName() + "\n";
        conf += "default_internal_user = " + userName() + "\n";
        conf += "default_internal_group = " + groupName() + "\n";
        conf += "service anvil {\n  chroot =\n}\n";
    }
    conf += "disable_plaintext_auth = no\n";
    conf += "auth_mechanisms = plain\n";
    // The tilde is the home folder from the passwd file, which makes this the maildir filled
    // above.
    conf += "mail_location = maildir:~/Maildir\n";
    // The unique id of a message is its UID followed by the mailbox's UIDVALIDITY, eight hex
    // digits each: UID 10 starts it with 0000000A.
    conf += "pop3_uidl_format = %08Xu%08Xv\n";
    if (m_lockSession)
        conf += "pop3_lock_session = yes\n";
    // dovecot refuses mail users with a uid below this limit, and the tests may run under a low
    // one.
    conf += "first_valid_uid = 1\n";
    conf += "login_trusted_networks =\n";
    if (tls) {
        conf += "ssl = yes\n";
        // The < makes dovecot read the value from the file instead of taking the path as the
        // value.
        conf += "ssl_cert = <" + QFile::encodeName(m_dir + "/cert.pem") + "\n";
        conf += "ssl_key = <" + QFile::encodeName(m_dir + "/key.pem") + "\n";
    } else {
        conf += "ssl = no\n";
    }
    conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + QFile::encodeName(m_dir + "/passwd") + "\n}\n";
    conf += "userdb {\n  driver = passwd-file\n  args = " + QFile::encodeName(m_dir + "/passwd") + "\n}\n";
    // Port 0 turns the pop3s listener off when there is no certificate. m_pop3sPort holds a number
    // even then, but dovecot does not listen on it.
    conf += QByteArray("service pop3-login {\n") + (asRoot() ? "" : "  chroot =\n")
        + "  inet_listener pop3 {\n    port = " + QByteArray::number(m_pop3Port)
        + "\n  }\n  inet_listener pop3s {\n    port = " + QByteArray::number(tls ? m_pop3sPort : 0)
        + "\n    ssl = yes\n  }\n}\n";
    if (!writeFile(m_dir + "/dovecot.conf", conf)) {
        *error = QStringLiteral("cannot write dovecot.conf");
        return false;
    }
    return true;
}

bool DovecotServer::waitForPort(quint16 port, int ms) const
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        // A fresh socket for each try. A successful one is a real connection that the server sees,
        // dropped again without any POP3 dialogue.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool DovecotServer::start(QString *error)
{
    QString localError;
    // The steps below can then write to error without asking whether the caller wanted the text.
    if (!error)
        error = &localError;
    if (!isAvailable(error) || !writeConfig(error))
        return false;
    QProcess process;
    process.start(QString::fromLatin1(dovecotBinary), { "-c", m_dir + "/dovecot.conf" });
    // The launched process exits once the master runs in the background. Exit code 0 therefore
    // does not yet mean that the ports are open, which is why they are probed further down.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        *error = QStringLiteral("dovecot did not start: %1 %2")
                     .arg(QString::fromLocal8Bit(process.readAllStandardError()), logText());
        return false;
    }
    // The master creates its pid file before it writes the number: read
    // until a number is there, not only until the file is.
    QFile pidFile(m_runDir->path() + "/master.pid");
    QDeadlineTimer deadline(10000);
    while (m_pid <= 0 && !deadline.hasExpired()) {
        if (pidFile.open(QIODevice::ReadOnly)) {
            // An empty file gives 0, which keeps the loop going.
            m_pid = pidFile.readAll().trimmed().toLongLong();
            pidFile.close();
        }
        if (m_pid <= 0)
            QThread::msleep(20);
    }
    if (m_pid <= 0 || !waitForPort(m_pop3Port, 15000)) {
        *error = QStringLiteral("dovecot is not listening: %1").arg(logText());
        // With a pid known, this ends a daemon that runs but does not answer; without one it does
        // nothing.
        stop();
        return false;
    }
    if (!m_certPem.isEmpty() && !waitForPort(m_pop3sPort, 15000)) {
        *error = QStringLiteral("dovecot is not listening for TLS: %1").arg(logText());
        stop();
        return false;
    }
    return true;
}

void DovecotServer::stop()
{
    // m_pid is 0 before a start and after a stop, so the destructor can follow an explicit stop()
    // without signalling a pid that may have gone to another process.
    if (m_pid <= 0)
        return;
    const pid_t pid = pid_t(m_pid);
    m_pid = 0;
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(10000);
    // Signal 0 delivers nothing and just tells whether the pid still exists. The daemon is no
    // child of this process, so it cannot be waited for in the usual way. After 10 seconds the
    // wait ends without a stronger signal.
    while (!deadline.hasExpired() && ::kill(pid, 0) == 0)
        QThread::msleep(20);
}

// An outbox message whose storing is cut off by SIGKILL between its row and
// its files is not there at the next start, so nothing unlocks and sends it
// half-stored; a message stored to the end is there whole and unlocked. The
// composer runs in a child process (this executable with --compose-child);
// its attachment is a FIFO, so the child stops inside the file copy until
// the test has killed it.
#include "ComposerFixture.h"
#include "DbManager.h"
#include "PasswordHolder.h"
#include "SqlCipherDriver.h"
#include "TestEnv.h"
#include "WysiwygEditor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtPlugin>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_IMPORT_PLUGIN(QtWebKitPlugin)

struct SendMailFormTestAccess
{
    static WysiwygEditor *editor(SendMailForm &f) { return f.editor; }
    static void addFile(SendMailForm &f, const QString &path) { f.addFileRow(path); }
};
using Access = SendMailFormTestAccess;

namespace {

const QByteArray kContent = "THE WHOLE ATTACHMENT";

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The rows of a query on the store, "a|b" per row, through a connection of
// the test's own.
QStringList rows(const QString &sql)
{
    QStringList result;
    const QString name = QUuid::createUuid().toString();
    {
        registerSqlCipherDriver();
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), name);
        db.setPassword(QString());
        db.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next()) {
                    QStringList values;
                    for (int i = 0; i < query.record().count(); ++i)
                        values << query.value(i).toString();
                    result << values.join(QLatin1Char('|'));
                }
            } else {
                result << QStringLiteral("error");
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// What a start does before anything is sent: locked outbox messages left
// by an earlier run are unlocked.
void nextStart()
{
    DbManager store;
    store.unlockMessages();
}

} // namespace

// The child: composes a message with one attachment and sends it.
static int childMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    AddressBookFixture::manager();
    const int profileId = QByteArray(argv[2]).toInt();
    int result = 3;
    {
        SendMailForm form;
        form.fillProfiles(profileId);
        form.show();
        Access::editor(form)->setHtml(QStringLiteral("<p>body</p>"), QUrl::fromLocalFile(Utils::filesDir()));
        if (ComposerFixture::waitForPage(&form)) {
            form.findChild<QLineEdit *>(QStringLiteral("lineEditTo"))->setText(QStringLiteral("bob@example.org"));
            form.findChild<QLineEdit *>(QStringLiteral("lineEditSubject"))->setText(QStringLiteral("Whole or nothing"));
            Access::addFile(form, QString::fromLocal8Bit(argv[3]));
            say("saving");
            const bool stored = form.saveMail(OutboxEmail);
            say(stored ? "stored" : "failed");
            result = stored ? 0 : 1;
        }
    }
    AddressBookFixture::shutDown();
    return result;
}

class TestOutboxKill : public QObject
{
    Q_OBJECT

private slots:
    void killedSaveLeavesNoHalfMessage();
};

void TestOutboxKill::killedSaveLeavesNoHalfMessage()
{
    PasswordHolder::instance()->setPassword(QByteArray());
    QDir(Utils::baseDir()).removeRecursively();
    int profileId = 0;
    {
        DbManager store;
        store.init();
        Profile profile;
        profile.setProfileName(QStringLiteral("Alice"));
        profile.setEmail(QStringLiteral("alice@x.org"));
        profile.setType(2);
        QVERIFY(store.addProfile(&profile));
        profileId = profile.id();
    }

    // 1. Killed while it copies the attachment, after its row was written.
    const QString fifo = TestEnv::freshDir(QStringLiteral("pipe")) + QStringLiteral("/attachment.bin");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--compose-child"), QString::number(profileId), fifo });
        QVERIFY(child.waitForStarted(10000));
        // A writer can open the FIFO only once the child opened it to read.
        int writer = -1;
        QElapsedTimer elapsed;
        elapsed.start();
        while (writer < 0 && child.state() == QProcess::Running && elapsed.elapsed() < 60000) {
            writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer < 0)
                child.waitForReadyRead(50);
        }
        QVERIFY2(writer >= 0, child.readAllStandardError().constData());
        QByteArray out = child.readAllStandardOutput();
        if (!out.contains("saving") && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        QVERIFY(out.contains("saving"));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        ::close(writer);
    }
    nextStart();
    // Nothing of the cut-off message is there to be sent.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM email")), QStringList { "0" });
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM address")), QStringList { "0" });
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM attachment")), QStringList { "0" });

    // 2. The same message stored to the end is there whole, unlocked.
    const QString file = TestEnv::freshDir(QStringLiteral("plain")) + QStringLiteral("/attachment.bin");
    {
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write(kContent);
    }
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--compose-child"), QString::number(profileId), file });
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(out.contains("stored"), child.readAllStandardError().constData());
        QCOMPARE(child.exitCode(), 0);
    }
    nextStart();
    QCOMPARE(rows(QStringLiteral("SELECT e.is_locked, e.subject, (SELECT group_concat(address) FROM address a "
                                 "WHERE a.email_id = e.id), (SELECT count(*) FROM attachment t WHERE t.email_id = "
                                 "e.id) FROM email e WHERE e.type = 1")),
        QStringList { "0|Whole or nothing|bob@example.org|1" });
    const QStringList stored = rows(QStringLiteral("SELECT relative_file_path FROM attachment"));
    QCOMPARE(stored.size(), 1);
    // Without an application password the store keeps files as they are;
    // the row names the file without its fan-out folders.
    QFile copy(Utils::filesDirFilePath(DbManager::fullFilePath(stored.first())));
    QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(copy.fileName()));
    QCOMPARE(copy.readAll(), kContent);
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--compose-child") == 0)
        return childMain(argc, argv);
    QApplication app(argc, argv);
    TestOutboxKill test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outboxkill.moc"

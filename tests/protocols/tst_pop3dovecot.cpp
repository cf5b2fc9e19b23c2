/*
 * Runs POP3 sessions against a live dovecot server and checks which messages they download, skip
 * or delete. One server with a fixed set of messages is started for the whole class, and the test
 * functions share its mailbox. Each session goes through runSession, which configures it, waits
 * for its end and collects its signals in an Outcome that the test then compares. Downloaded files
 * are read back through CryptFileDevice with the key the session was given. Deletion changes the
 * shared mailbox, so it has to come after the tests that expect the full set.
 */
#include "DovecotServer.h"
#include "Pop3ProtocolManager.h"
#include "TestCa.h"
#include "TestEnv.h"

#include "crypto/CryptFileDevice.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QByteArray filePassword = "integration key";
const QByteArray fileSalt = "12345678";

QByteArray readFile(const QString &path)
{
    CryptFileDevice device(path, filePassword, fileSalt);
    // A value-returning helper cannot use QVERIFY, so a failed open yields a text that matches
    // none of the messages and fails the caller's comparison.
    if (!device.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return device.readAll();
}

} // namespace

// The POP3 session against a real dovecot from Debian's packages.
class tst_Pop3Dovecot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void download_data();
    void download();
    void knownUidsAreNotFetchedAgain();
    void deleteFromMailbox();

private:
    // Filled by reference from the signal handlers in runSession, so it stays valid after the
    // session there is gone.
    struct Outcome
    {
        QStringList errors;
        QHash<QString, QString> files; // uid -> path
        QStringList deleted;
        bool finished = false;
        bool disconnected = false;
    };
    void runSession(
        int mode, int security, const QStringList &known, const QStringList &toDelete, int profileId, Outcome &outcome);

    std::unique_ptr<DovecotServer> m_server;
};

void tst_Pop3Dovecot::initTestCase()
{
    QString why;
    // A skip here skips the test functions too, so a machine without a usable dovecot reports no
    // failures.
    if (!DovecotServer::isAvailable(&why))
        QSKIP(qPrintable(why));
    m_server.reset(new DovecotServer(TestEnv::freshDir("dovecot")));
    const TestCa &ca = TestCa::instance();
    m_server->setCertificate(ca.serverCertPem, ca.serverKeyPem);
    m_server->addMessage("From: a@example.org\nTo: b@example.org\nSubject: hello\n\nHello there.\n");
    // POP3 ends a message with a lone dot and doubles a leading one, so these lines show whether
    // the client undoes that exactly.
    m_server->addMessage("From: a@example.org\nSubject: dots\n\n.leading dot\n..two dots\n.\nend\n");
    m_server->addMessage("Subject: no final line end\n\nlast line without newline");
    m_server->addMessage("Subject: blank inside\n\npara one\n\n\npara two\n");
    m_server->addGeneratedMessages(3, 70000);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void tst_Pop3Dovecot::cleanupTestCase()
{
    m_server.reset();
}

// A failed check in here returns only from this helper; callers that go on to use the outcome test
// currentTestFailed() first.
void tst_Pop3Dovecot::runSession(
    int mode, int security, const QStringList &known, const QStringList &toDelete, int profileId, Outcome &outcome)
{
    Pop3ProtocolManager session(profileId);
    session.setHost("127.0.0.1");
    // Only security 1 speaks TLS from the first byte and needs the separate port; 0 and 2 both
    // begin in plain text on the ordinary one.
    session.setPort(security == 1 ? m_server->pop3sPort() : m_server->pop3Port());
    session.setUsername(m_server->user());
    session.setPassword(m_server->password());
    session.setSecurity(security);
    session.setMode(mode);
    session.setKnownUids(known);
    session.setUidsToDelete(toDelete);
    session.setFileKey(filePassword, fileSalt);
    session.addCaCertificates({ TestCa::instance().caCertificate });
    connect(&session, &ProtocolManager::error, this,
        [&](ProtocolManager::ProtocolError e) { outcome.errors << ProtocolManager::errorString(e); });
    connect(&session, &ProtocolManager::disconnected, this, [&] { outcome.disconnected = true; });
    connect(&session, &Pop3ProtocolManager::messageReceived, this,
        [&](const QString &uid, const QString &path) { outcome.files.insert(uid, path); });
    connect(&session, &Pop3ProtocolManager::networkFinished, this, [&] { outcome.finished = true; });
    connect(&session, &Pop3ProtocolManager::uidsDeletedFromServer, this,
        [&](const QStringList &uids) { outcome.deleted = uids; });
    session.start();
    // An error ends the wait at once instead of after 60 seconds; the check below then fails with
    // the server's log.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.disconnected || !outcome.errors.isEmpty(), 60000);
    QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join("; ") + m_server->logText()));
}

void tst_Pop3Dovecot::download_data()
{
    QTest::addColumn<int>("security");
    QTest::addColumn<int>("profileId");
    // The file path depends on uid and profile id, so a separate id for each row keeps their files
    // apart.
    QTest::newRow("plain") << 0 << 21;
    QTest::newRow("STLS") << 2 << 22;
    QTest::newRow("TLS from the first byte") << 1 << 23;
}

void tst_Pop3Dovecot::download()
{
    QFETCH(int, security);
    QFETCH(int, profileId);

    Outcome outcome;
    runSession(1, security, {}, {}, profileId, outcome);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.files.size(), m_server->messages().size());

    QList<QByteArray> expected;
    for (const QByteArray &message : m_server->messages())
        expected << DovecotServer::asDelivered(message);
    for (auto it = outcome.files.cbegin(); it != outcome.files.cend(); ++it) {
        QCOMPARE(it.value(), Pop3ProtocolManager::messageFilePath(it.key(), profileId));
        const QByteArray bytes = readFile(it.value());
        // Files are matched by content in no set order, and each match is removed, so two files
        // cannot both count for one message.
        QVERIFY2(expected.removeOne(bytes), qPrintable("unexpected content for " + it.key()));
    }
    QVERIFY(expected.isEmpty());
}

void tst_Pop3Dovecot::knownUidsAreNotFetchedAgain()
{
    Outcome first;
    runSession(1, 0, {}, {}, 31, first);
    if (QTest::currentTestFailed())
        return;
    QStringList known = first.files.keys();
    // Which uid is left out does not matter. With a, b and c on the server and c taken off, the
    // second run must fetch c alone.
    const QString missing = known.takeLast();

    Outcome second;
    runSession(1, 0, known, {}, 31, second);
    QCOMPARE(second.files.keys(), QStringList { missing });
    QVERIFY(second.finished);

    Outcome third;
    runSession(1, 0, first.files.keys(), {}, 31, third);
    QVERIFY(third.files.isEmpty());
    // With nothing new to fetch, the session must still report that it finished.
    QVERIFY(third.finished);
}

void tst_Pop3Dovecot::deleteFromMailbox()
{
    Outcome listing;
    runSession(1, 0, {}, {}, 41, listing);
    if (QTest::currentTestFailed())
        return;
    QStringList uids = listing.files.keys();
    // Hash keys come in no fixed order; sorting makes the lists comparable.
    uids.sort();
    const QStringList victims = uids.mid(0, 2);

    Outcome deletion;
    // Two real uids and one the server lacks are requested; only the two may be reported as
    // deleted, and the unknown one must not cause an error.
    runSession(3, 2, {}, victims + QStringList { "not-on-the-server" }, 41, deletion);
    QStringList deleted = deletion.deleted;
    deleted.sort();
    QCOMPARE(deleted, victims);

    Outcome after;
    // A fresh session with no known uids lists all that is left, so the result shows the mailbox
    // itself and not what the deleting session claimed.
    runSession(1, 0, {}, {}, 42, after);
    QStringList left = after.files.keys();
    left.sort();
    QCOMPARE(left, uids.mid(2));
}

QTEST_GUILESS_MAIN(tst_Pop3Dovecot)
#include "tst_pop3dovecot.moc"

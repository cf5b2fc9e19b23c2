// The POP3 sessions of one account take turns: a session that takes part in
// the rule connects only once the account's earlier sessions have ended.

#include "Pop3AccountLock.h"
#include "Pop3ProtocolManager.h"
#include "ScriptedServer.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// deletionRun copies this login to the head of its script, so the step a test can stretch comes
// only after the session is logged in.
const QStringList kLogin { "S: +OK POP3 ready", "C: USER user", "S: +OK", "C: PASS secret", "S: +OK logged in" };

// A deletion run whose server keeps it busy for holdMs before it answers
// the listing: long beside the few milliseconds a second login takes.
QStringList deletionRun(int holdMs = 0)
{
    QStringList script = kLogin;
    script << "C: UIDL ";
    // The pause stands between the client's UIDL and the server's answer, so the session stays
    // logged in, with its account taken, for that long. With 0 no pause line is added and the
    // listing is answered at once.
    if (holdMs > 0)
        script << QStringLiteral("!pause %1").arg(holdMs);
    return script << "S: +OK"
                  << "S: 1 u1"
                  << "S: ."
                  << "C: DELE 1"
                  << "S: +OK"
                  << "C: QUIT "
                  << "S: +OK bye"
                  << "!close";
}

struct Run
{
    // The lambdas keep the log pointer, so the log must outlive the Run; the tests declare it
    // before their Runs. Sharing one log puts the events of several sessions in a single order
    // that can be compared.
    Run(const QString &name, int profileId, bool takesTurns, const QStringList &script, QStringList *log)
        : server(script)
        , session(profileId)
    {
        server.setLockstep(true);
        session.setHost(QStringLiteral("127.0.0.1"));
        session.setUsername(QStringLiteral("user"));
        session.setPassword(QStringLiteral("secret"));
        session.setMode(3);
        // This matches the script: the listing "1 u1" gives u1 the number 1, hence the expected
        // "DELE 1".
        session.setUidsToDelete({ QStringLiteral("u1") });
        session.setOneSessionPerAccount(takesTurns);
        QObject::connect(&session, &ProtocolManager::connected, [log, name] { *log << name + " connected"; });
        QObject::connect(&session, &ProtocolManager::disconnected, [log, name] { *log << name + " ended"; });
        QObject::connect(&session, &ProtocolManager::error,
            [log, name](ProtocolManager::ProtocolError e) { *log << name + QStringLiteral(" error %1").arg(int(e)); });
    }
    // The server must listen first, since the session takes its port from it. On false the session
    // was never started.
    bool start()
    {
        if (!server.start())
            return false;
        session.setPort(server.port());
        session.start();
        return true;
    }
    // Declared before the session so that it is destroyed after it: the session never outlives its
    // server.
    ScriptedServer server;
    Pop3ProtocolManager session;
};

} // namespace

class tst_Pop3AccountLock : public QObject
{
    Q_OBJECT
private slots:
    void secondSessionWaitsOnlyForItsOwnAccount_data();
    void secondSessionWaitsOnlyForItsOwnAccount();
    void waitingSessionStoppedEndsAtOnce();
    void deletedHolderHandsTheAccountOn();
    void turnsAreHandedInOrder();
};

void tst_Pop3AccountLock::secondSessionWaitsOnlyForItsOwnAccount_data()
{
    QTest::addColumn<int>("profileId");
    QTest::addColumn<bool>("takesTurns");
    QTest::addColumn<bool>("waits");
    // The columns describe the second session only; the first one holds account 7 and takes turns
    // in every row.
    QTest::newRow("same account: connects once the first has ended") << 7 << true << true;
    QTest::newRow("another account: connects at once") << 8 << true << false;
    QTest::newRow("same account, session outside the rule: connects at once") << 7 << false << false;
}

void tst_Pop3AccountLock::secondSessionWaitsOnlyForItsOwnAccount()
{
    QFETCH(int, profileId);
    QFETCH(bool, takesTurns);
    QFETCH(bool, waits);
    QStringList log;
    Run first("first", 7, true, deletionRun(1500), &log);
    Run second("second", profileId, takesTurns, deletionRun(), &log);
    QVERIFY(first.start());
    // Once UIDL has arrived the first session is inside its 1500 ms pause, so it surely holds the
    // account when the second starts.
    QTRY_VERIFY(first.server.received().contains("UIDL"));
    QVERIFY(second.start());
    // No event loop runs between start() and this check, so the decision to wait must be made
    // inside start().
    QCOMPARE(second.session.isWaitingForAccount(), waits);
    QCOMPARE(Pop3AccountLock::waitingCount(7), waits ? 1 : 0);

    QVERIFY2(first.server.waitForConsumed(20000), qPrintable(first.server.report()));
    QVERIFY2(second.server.waitForConsumed(20000), qPrintable(second.server.report()));
    QTRY_VERIFY(log.contains("first ended") && log.contains("second ended"));
    // A waiting run logs "first ended" at 1 and "second connected" at 2, so 2 > 1 is true. When
    // the second overtakes, it connects at 1 and the first ends at 3, which gives false.
    const bool secondAfterFirst = log.indexOf("second connected") > log.indexOf("first ended");
    QVERIFY2(secondAfterFirst == waits, qPrintable(log.join(", ")));
    QVERIFY2(log.filter("error").isEmpty(), qPrintable(log.join(", ")));
    // Polled, as the release may come after the "ended" entries. The next row uses account 7 again
    // and needs it free.
    QTRY_VERIFY(!Pop3AccountLock::isHeld(7) && !Pop3AccountLock::isHeld(8));
}

void tst_Pop3AccountLock::waitingSessionStoppedEndsAtOnce()
{
    QStringList log;
    Run first("first", 7, true, deletionRun(800), &log);
    // This session must never connect, so its server gets an empty script.
    Run second("second", 7, true, {}, &log);
    QVERIFY(first.start());
    QVERIFY(second.start());
    QVERIFY(second.session.isWaitingForAccount());
    second.session.disconnectFromServer();
    // Checked without returning to the event loop: the end must be signalled within
    // disconnectFromServer() itself.
    QVERIFY2(log.contains("second ended"), qPrintable(log.join(", ")));
    QVERIFY(!second.session.isWaitingForAccount());
    QCOMPARE(Pop3AccountLock::waitingCount(7), 0);

    QVERIFY2(first.server.waitForConsumed(20000), qPrintable(first.server.report()));
    QTRY_VERIFY(!Pop3AccountLock::isHeld(7));
    // The account is free by now; these 100 ms would let a stopped session that was still queued
    // take its turn and connect.
    QTest::qWait(100);
    QCOMPARE(second.server.connectionCount(), 0);
    QVERIFY(!log.contains("second connected"));
}

void tst_Pop3AccountLock::deletedHolderHandsTheAccountOn()
{
    QStringList log;
    auto first = std::make_unique<Run>("first", 7, true, deletionRun(5000), &log);
    Run second("second", 7, true, deletionRun(), &log);
    QVERIFY(first->start());
    QTRY_VERIFY(first->server.received().contains("UIDL"));
    QVERIFY(second.start());
    QVERIFY(second.session.isWaitingForAccount());
    // A worker that ends the session mid-way without its end signals.
    first->session.disconnect();
    // This destroys the session in its 5000 ms pause. With its signal connections cut above,
    // "first ended" is never logged, and the second session's progress has to come from the
    // destruction.
    first.reset();
    QVERIFY2(second.server.waitForConsumed(20000), qPrintable(second.server.report()));
    QTRY_VERIFY(log.contains("second ended"));
    QVERIFY2(log.filter("error").isEmpty(), qPrintable(log.join(", ")));
}

void tst_Pop3AccountLock::turnsAreHandedInOrder()
{
    QStringList log;
    Run first("first", 7, true, deletionRun(600), &log);
    Run second("second", 7, true, deletionRun(200), &log);
    Run third("third", 7, true, deletionRun(), &log);
    QVERIFY(first.start());
    QVERIFY(second.start());
    QVERIFY(third.start());
    // The three starts follow each other without an event loop between them, so the first holds
    // the account and the other two queue in start order.
    QCOMPARE(Pop3AccountLock::waitingCount(7), 2);
    QVERIFY2(third.server.waitForConsumed(30000), qPrintable(third.server.report()));
    QTRY_VERIFY(log.contains("third ended"));
    // Comparing the whole list also rules out overlapping sessions and error entries, not just a
    // wrong order.
    QCOMPARE(log,
        QStringList({ "first connected", "first ended", "second connected", "second ended", "third connected",
            "third ended" }));
}

QTEST_GUILESS_MAIN(tst_Pop3AccountLock)
#include "tst_pop3accountlock.moc"

// A download killed at random moments, once inside the store step, loses
// nothing and stores nothing twice: a helper process runs MailReceiverWorker
// against dovecot with 300 messages (NMC_RECEIVERKILL_MESSAGES to try
// another count) and is SIGKILLed five times, then restarted until a run
// completes.

#include "CryptFileDevice.h"
#include "DovecotServer.h"
#include "EngineTestSupport.h"
#include "TestEnv.h"

#include <QProcess>
#include <QRandomGenerator>

#include <csignal>

using namespace EngineTest;

namespace {

// Builds a mailbox of generated mails, then starts a helper process over and over, reading its
// stdout line by line to count stored messages and to choose the moment of each SIGKILL. The kill
// count decides how the next run dies, so a run that was refused repeats the same step. After five
// kills a run is left alone to finish. The database and the attachment files are then compared
// with the generator functions, which return the same bytes for the same number.
const int kMessages = qEnvironmentVariableIsSet("NMC_RECEIVERKILL_MESSAGES")
    ? qMax(30, qEnvironmentVariableIntValue("NMC_RECEIVERKILL_MESSAGES"))
    : 300;
// A run refused by the server (it still holds the mailbox for the session
// of a killed run) is started again after a pause, this many times at most.
const int kRefusedRuns = 10;

// Seeding with n lets the final check rebuild the expected bytes instead of keeping them. Only
// whole 32-bit words are filled: n = 3 gives 3003 bytes, 750 words cover 3000 of them and the last
// three stay zero.
QByteArray attachmentOf(int n)
{
    QByteArray bytes(3000 + n, '\0');
    QRandomGenerator(quint32(n)).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// Each number gives its own Message-ID, which the final duplicate count relies on. Numbers
// divisible by three carry an attachment, so 300 messages have 100 of them, 0 to 297.
QByteArray message(int n)
{
    QByteArray text = "From: Sender <sender" + QByteArray::number(n % 7)
        + "@example.org>\nTo: me@example.org\n"
          "Message-ID: <kill-"
        + QByteArray::number(n) + "@example.org>\nSubject: msg " + QByteArray::number(n)
        + "\nDate: Tue, 01 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n";
    QByteArray body;
    for (int line = 0; line < 40; ++line)
        body += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(n) + "\n";
    if (n % 3 != 0)
        return text + "Content-Type: text/plain; charset=us-ascii\n\n" + body;
    text += "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=us-ascii\n\n"
        + body + "--b\nContent-Type: application/octet-stream; name=\"att-" + QByteArray::number(n)
        + ".bin\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"att-"
        + QByteArray::number(n) + ".bin\"\n\n";
    const QByteArray b64 = attachmentOf(n).toBase64();
    // Base64 lines in a mail may hold at most 76 characters. For n = 3, 3003 bytes become 4004
    // characters, which makes 53 lines.
    for (int i = 0; i < b64.size(); i += 76)
        text += b64.mid(i, 76) + "\n";
    return text + "--b--\n";
}

} // namespace

class tst_ReceiverKill : public QObject
{
    Q_OBJECT
private slots:
    void killedRunsLoseNothingAndDuplicateNothing();
};

void tst_ReceiverKill::killedRunsLoseNothingAndDuplicateNothing()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    for (int n = 0; n < kMessages; ++n)
        dovecot.addMessage(message(n));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));

    int profileId = 0;
    {
        // The store is deleted at the end of this block, before the first helper starts to work on
        // the same account.
        QScopedPointer<Store> store(freshStore("app secret"));
        Server pop3;
        pop3.port = dovecot.pop3Port();
        pop3.user = dovecot.user();
        pop3.password = dovecot.password();
        profileId = addAccount(store.data(), "me@example.org", false, 0, {}, pop3);
        QVERIFY(profileId > 0);
    }

    // Every random choice of the kill moments comes from this seed, so the log tells which
    // sequence a failing run had.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "seed" << seed;
    QRandomGenerator random(seed);
    const QString logDir = TestEnv::freshDir("helper");
    int kills = 0;
    int refused = 0;
    // Counts reports, not rows: a kill can come between storing a message and reading its report.
    // It only steers the kills; the database is judged at the end.
    int storedSoFar = 0;
    bool completed = false;
    for (int start = 0; start < 20 + kRefusedRuns && !completed; ++start) {
        // The third kill falls inside the store step; the first and fourth at
        // a random time after the start; the fifth halfway through the
        // messages still on the server; the second after a random number of
        // further stored messages and a random moment more. A run may store
        // only its share of the messages still on the server before it is
        // killed, so that a fast machine leaves some for every later kill.
        const bool inStore = kills == 2;
        const bool byTime = kills == 0 || kills == 3;
        // With 300 messages and no kill yet the share is 300 / 6 = 50; at the fifth kill the
        // divisor is 2, hence half of the rest.
        const int share = qMax(1, (kMessages - storedSoFar) / (6 - qMin(kills, 5)));
        const int killAtMs = byTime ? int(random.bounded(400)) : -1;
        // -1 turns the count limit off, for the store-step kill and for the runs after the fifth
        // kill. A timed run has both limits and dies at whichever comes first. For the second kill
        // with 50 stored and a share of 50, the limit lies between 51 and 80.
        const int killAfter = kills >= 5 || inStore ? -1
            : byTime || kills == 4                  ? storedSoFar + share
                                                    : storedSoFar + 1 + int(random.bounded(qMin(30, share)));
        QProcess helper;
        helper.setStandardErrorFile(logDir + QString("/run-%1.log").arg(start));
        QStringList args { QString::number(profileId) };
        if (inStore)
            args << "--pause-in-store" << QString::number(1 + int(random.bounded(3)));
        helper.start(QStringLiteral(RECEIVERKILL_HELPER), args);
        QVERIFY(helper.waitForStarted());
        bool killed = false;
        bool ended = false;
        QByteArray failure;
        // Stays invalid until the helper prints its started line, so the random delay does not
        // include the time to launch the process.
        QElapsedTimer sinceStart;
        const auto readLine = [&](const QByteArray &line) {
            if (line.startsWith("stored "))
                ++storedSoFar;
            if (line == "started")
                sinceStart.start();
            if (line == "ended")
                ended = true;
            if (line.startsWith("failed"))
                failure = line;
        };
        QElapsedTimer elapsed;
        elapsed.start();
        // The limit grows with the mailbox in whole steps of 300: one minute up to 599 messages,
        // two from 600.
        while (helper.state() == QProcess::Running && elapsed.elapsed() < 60000 * qMax(1, kMessages / 300)) {
            // A timed kill needs the short wait, since its clock is checked only once per round.
            helper.waitForReadyRead(byTime ? 5 : 50);
            while (helper.canReadLine()) {
                const QByteArray line = helper.readLine().trimmed();
                readLine(line);
                // The in-store line is answered at once, to hit the store step itself. A count
                // limit is followed by up to 14 ms, so the kill lands at varying points of the
                // work on the next message.
                if ((line == "in-store" && inStore) || (killAfter > 0 && storedSoFar >= killAfter && !killed)) {
                    if (!inStore)
                        QThread::msleep(random.bounded(15));
                    ::kill(pid_t(helper.processId()), SIGKILL);
                    killed = true;
                }
            }
            // Checked outside the line loop so that it also fires while the helper prints nothing.
            if (byTime && !killed && sinceStart.isValid() && sinceStart.elapsed() >= killAtMs) {
                ::kill(pid_t(helper.processId()), SIGKILL);
                killed = true;
            }
        }
        // Output can still be buffered when the process is gone. Without reading it, a final ended
        // or failed line would be missed and the run judged wrongly.
        helper.waitForFinished(killed ? 10000 : 3000);
        while (helper.canReadLine())
            readLine(helper.readLine().trimmed());
        if (helper.state() != QProcess::NotRunning) {
            ::kill(pid_t(helper.processId()), SIGKILL);
            helper.waitForFinished(10000);
            QFAIL(qPrintable(QString("run %1 neither ended nor failed in time").arg(start)));
        }
        // The kill is tested first, so a run that managed to print ended before the signal still
        // counts as killed and another one follows.
        if (killed) {
            ++kills;
            qInfo() << "killed run" << start << (inStore ? "inside the store step" : "")
                    << (byTime ? QString("%1 ms after its start").arg(sinceStart.elapsed()) : QString()) << "after"
                    << storedSoFar << "reports in all";
        } else if (ended && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0) {
            completed = true;
        } else {
            // A run that was neither killed nor completed must have given a reason; a silent crash
            // fails the test. The refusals are counted over the whole test, and the eleventh fails
            // it with the helper's own words.
            QVERIFY2(!failure.isEmpty(), qPrintable(QString("run %1 ended without a word").arg(start)));
            QVERIFY2(++refused <= kRefusedRuns, failure.constData());
            qInfo() << "run" << start << "refused:" << failure << "- starting again";
            QThread::msleep(1000);
        }
    }
    // Fewer than five means a run completed before all kills had happened, so the test would not
    // have tried what it is for.
    QCOMPARE(kills, 5);
    QVERIFY(completed);

    // A plain Store, not freshStore, because the data left by the helper runs is what gets
    // examined.
    QScopedPointer<Store> store(new Store);
    // A lost message lowers the first number; one stored twice makes the first larger than the
    // second.
    QCOMPARE(store->rows("SELECT count(*), count(DISTINCT hdr_message_id) FROM email"),
        QStringList { QString("%1|%1").arg(kMessages) });
    QCOMPARE(store->rows("SELECT count(*), count(DISTINCT uuid), count(DISTINCT email_id) FROM uuid"),
        QStringList { QString("%1|%1|%1").arg(kMessages) });
    QCOMPARE(store->rows("SELECT count(*) FROM email e LEFT JOIN uuid u ON u.email_id = e.id WHERE u.id IS NULL"),
        QStringList { "0" });

    // Every attachment file decrypts to its original.
    const QStringList attachments = store->rows("SELECT a.id, a.name FROM attachment a ORDER BY a.id");
    QCOMPARE(attachments.size(), kMessages / 3);
    for (const QString &row : attachments) {
        const int id = row.section('|', 0, 0).toInt();
        const QString name = row.section('|', 1);
        // The name leads back to the generator number: att-12.bin without its first four
        // characters is 12.bin, and the part before the dot is 12.
        const int n = name.mid(4).section('.', 0, 0).toInt();
        const Attachment attachment = store->attachment(id);
        CryptFileDevice file(Utils::filesDir() + attachment.relativeFilePath(), PasswordHolder::instance()->password(),
            PasswordHolder::instance()->salt());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(file.readAll() == attachmentOf(n), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(tst_ReceiverKill)
#include "moc_EngineTestSupport.cpp"
#include "tst_receiverkill.moc"

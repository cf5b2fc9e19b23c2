// Update Mailbox end to end: the real main window and engine fetch an
// external account's mail from a real dovecot over plain POP3; the Inbox
// shows the messages by conversation, the tree counts them, the busy bar
// goes away, and a second update adds nothing.
#include "DbManager.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "FormCheck.h"
#include "GuiThreadStatements.h"
#include "HeldReading.h"
#include "MainWindowFixture.h"
#include "MessageItem.h"
#include "PasswordHolder.h"
#include "Progress.h"
#include "TestEnv.h"

#include <QListView>
#include <QProgressBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QToolButton>

using namespace WindowFixture;

namespace {

QByteArray mail(const QByteArray &from, const QByteArray &subject, const QByteArray &messageId,
    const QByteArray &references, int hour)
{
    QByteArray text = "From: " + from + "\nTo: bob@example.org\nMessage-ID: " + messageId + "\n";
    if (!references.isEmpty())
        text += "In-Reply-To: " + references + "\nReferences: " + references + "\n";
    text += "Subject: " + subject + "\nDate: Tue, 01 Dec 2026 " + QByteArray::number(hour).rightJustified(2, '0')
        + ":00:00 +0000\n";
    return text + "Content-Type: text/plain; charset=us-ascii\n\nText of " + subject + "\n";
}

} // namespace

class TestUpdateMailbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updateFetchesTheMailboxOnce();
    void updateWaitsForNoReadingOfTheStore();

private:
    WindowPrompt m_prompt;
    std::unique_ptr<DovecotServer> m_dovecot;
    int m_bob = 0;
};

void TestUpdateMailbox::initTestCase()
{
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
    m_dovecot = std::make_unique<DovecotServer>(TestEnv::freshDir(QStringLiteral("update-dovecot")));
    const QByteArray root = "<plan@example.org>";
    m_dovecot->addMessage(mail("Ann <ann@example.org>", "Plan", root, QByteArray(), 8));
    m_dovecot->addMessage(mail("Bob <bob@example.org>", "Re: Plan", "<plan-re1@example.org>", root, 9));
    m_dovecot->addMessage(mail("Ann <ann@example.org>", "Re: Re: Plan", "<plan-re2@example.org>", root, 10));
    m_dovecot->addMessage(mail("Cy <cy@example.org>", "Lunch", "<lunch@example.org>", QByteArray(), 11));
    m_dovecot->addMessage(mail("Di <di@example.org>", "Report", "<report@example.org>", QByteArray(), 12));
    QVERIFY2(m_dovecot->start(&why), qPrintable(why));

    freshProfile(&m_prompt);
    {
        auto window = startedWindow();
        QVERIFY(window);
        Manager *manager = Manager::instance();
        m_bob = addAccount(QStringLiteral("bob@example.org"), QStringLiteral("Bob"), 2);
        QVERIFY(m_bob > 0);
        ConnectionSettings incoming(0, m_bob, 1, ConnectionSettings::Incoming, QStringLiteral("127.0.0.1"),
            m_dovecot->pop3Port(), m_dovecot->user(), m_dovecot->password(), 0);
        ConnectionSettings outgoing(0, m_bob, 0, ConnectionSettings::Outgoing, QStringLiteral("127.0.0.1"), 1,
            m_dovecot->user(), m_dovecot->password(), 0);
        QVERIFY(manager->addConnectionSettings(&incoming));
        QVERIFY(manager->addConnectionSettings(&outgoing));
    }
}

void TestUpdateMailbox::updateFetchesTheMailboxOnce()
{
    auto window = startedWindow();
    QVERIFY(window);
    auto *busyBar = window->findChild<QProgressBar *>(QStringLiteral("busyBar"));
    auto *button = window->findChild<QToolButton *>(QStringLiteral("updateToolButton"));
    QVERIFY(button->isEnabled());
    button->click();

    QCOMPARE(waitForLabel(window.get(), QStringLiteral("Showing messages 1-3 of 3"), 60000),
        QStringLiteral("Showing messages 1-3 of 3"));
    QTRY_COMPARE_WITH_TIMEOUT(folderNode(window.get(), 0, 0)->text(), QStringLiteral("Inbox (3)"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!busyBar->isVisible(), 30000);
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 3);
    QMap<QString, int> threads;
    for (int row = 0; row < 3; ++row) {
        const MessageItem *item = list->model()->index(row, 0).data().value<MessageItem *>();
        threads.insert(item->subject(), item->threadCount());
    }
    QCOMPARE(threads.value(QStringLiteral("Re: Re: Plan")), 3);
    QCOMPARE(threads.value(QStringLiteral("Lunch")), 1);
    QCOMPARE(threads.value(QStringLiteral("Report")), 1);
    bool ok = false;
    QCOMPARE(Manager::instance()->emailsList(m_bob, InboxEmail, &ok).size(), 5);
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-after-update")).isEmpty());

    // The server's messages are known now: a second update stores nothing.
    QSignalSpy runs(Manager::instance()->progress(m_bob), &Progress::incomingFinished);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(runs.contains(QVariantList { 0 }), 30000);
    QVERIFY(!busyBar->isVisible());
    QCOMPARE(Manager::instance()->emailsList(m_bob, InboxEmail, &ok).size(), 5);
    QCOMPARE(waitForLabel(window.get(), QStringLiteral("Showing messages 1-3 of 3")),
        QStringLiteral("Showing messages 1-3 of 3"));
}

// Update Mailbox asks again for the downloads refused before: a write,
// which can wait for the disk or another writer. The window does not wait
// for it, and runs no statement for the click; the mailbox is updated once
// it is done.
void TestUpdateMailbox::updateWaitsForNoReadingOfTheStore()
{
    auto window = startedWindow();
    QVERIFY(window);
    {
        DbManager store;
        bool ok = false;
        DownloadRecords(&store).refuse(
            m_bob, QStringLiteral("refused-uid"), DownloadRecords::Refusal::NotSynced, 100, QString(), &ok);
        QVERIFY(ok);
    }

    // The start's own writes in the background are over (its check of the
    // mailbox; the store check's verdict, followed by the header save): a
    // writer waiting for the reading below would hold back every new
    // reading, the window's too, whatever the click does.
    Progress *progress = Manager::instance()->progress(m_bob);
    QTRY_VERIFY_WITH_TIMEOUT(Manager::instance()->headerSaveEnded(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(progress->state() == Progress::Finished, 20000);

    // Another connection in the middle of a reading until the click has
    // returned (at most ten seconds: a click that waits ends with it).
    HeldReading reader([](const HeldReading::Hold &hold) {
        const QString name = QStringLiteral("reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), name);
            db.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
            db.setPassword(QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword()));
            if (db.open()) {
                QSqlQuery rows(db);
                rows.setForwardOnly(true);
                if (rows.exec(QStringLiteral("SELECT name FROM sqlite_master")) && rows.next())
                    hold();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    QVERIFY(reader.waitUntilReading());
    QSignalSpy runs(progress, &Progress::incomingFinished);
    GuiThreadStatements statements;
    QVERIFY(statements.connections() > 0);
    window->findChild<QToolButton *>(QStringLiteral("updateToolButton"))->click();
    statements.stop();
    QVERIFY2(!reader.ended(), "the window waited for the other connection's reading to end");
    // Nor does it read the accounts there: a reading can wait for the disk.
    QVERIFY2(statements.all().isEmpty(), qPrintable(statements.all().join(QLatin1Char('\n'))));
    reader.release();

    QTRY_VERIFY_WITH_TIMEOUT(!runs.isEmpty(), 30000);
    DbManager store;
    bool ok = false;
    QVERIFY(DownloadRecords(&store).refusals(m_bob, &ok).isEmpty());
    QVERIFY(ok);
}

QTEST_MAIN(TestUpdateMailbox)
#include "tst_updatemailbox.moc"

// Update Mailbox end to end: the real main window and engine fetch an
// external account's mail from a real dovecot over plain POP3; the Inbox
// shows the messages by conversation, the tree counts them, the busy bar
// goes away, and a second update adds nothing.
#include "DovecotServer.h"
#include "FormCheck.h"
#include "MainWindowFixture.h"
#include "MessageItem.h"
#include "Progress.h"
#include "TestEnv.h"

#include <QListView>
#include <QProgressBar>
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

QTEST_MAIN(TestUpdateMailbox)
#include "tst_updatemailbox.moc"

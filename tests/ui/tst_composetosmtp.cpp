// End to end: the real main window and engine send a message typed into a
// composer to a real SMTP server (aiosmtpd, plain, on 127.0.0.1). Ctrl+N,
// the fields and the body typed with QTest, a file attached, Ctrl+Enter;
// the server stores one message with the typed recipients, subject, body
// and attachment bytes (read back with Python's e-mail parser), the composer
// closes, the Outbox count goes back to none and the message is in Sent.
#include "AiosmtpdServer.h"
#include "ConnectionSettings.h"
#include "MailBuildEnvironment.h"
#include "MainWindowFixture.h"
#include "SendMailForm.h"
#include "TestEnv.h"
#include "WysiwygEditor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtPlugin>

// Runs one message through a live window, a local server and the store, checking each place it
// leaves a trace. The setup starts the server, writes an account with its two connection settings
// through a first window, closes that window and opens the one the test uses. The test then shares
// the server, window, prompt and account id held in the fixture. It waits in the order the data
// travels: editor, server, composer, Outbox, Sent. The stored mail is decoded by a Python child
// process, so the check does not depend on the mail code under test.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

using namespace WindowFixture;

namespace {

// Answers a request for files with a preset list, so clicking the attachment button does not stop
// the test in a modal file dialog.
class ComposePrompt : public WindowPrompt
{
public:
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override { return files; }
    QStringList files;
};

// Subject, plain text parts and attachments (name: base64) of a stored message.
QJsonObject parseMessage(const QByteArray &data)
{
    // The walk skips multipart containers and looks at leaf parts. A part with a file name goes to
    // the files whatever its type, so an attached text file would not leak into the text; an HTML
    // body is ignored. The bytes travel as base64 because JSON cannot carry raw binary.
    const char *script = "import email, json, sys, base64\n"
                         "from email import policy\n"
                         "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)\n"
                         "out = {'subject': str(m['subject']), 'text': '', 'files': {}}\n"
                         "for part in m.walk():\n"
                         "    if part.is_multipart():\n"
                         "        continue\n"
                         "    name = part.get_filename()\n"
                         "    if name:\n"
                         "        out['files'][name] = base64.b64encode(part.get_payload(decode=True)).decode()\n"
                         "    elif part.get_content_type() == 'text/plain':\n"
                         "        out['text'] += part.get_content()\n"
                         "print(json.dumps(out))\n";
    QProcess python;
    python.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script) });
    if (!python.waitForStarted(10000))
        return {};
    python.write(data);
    // The script reads its input to the end, so it would block until the timeout if the channel
    // stayed open.
    python.closeWriteChannel();
    // A timeout or a failed script gives an empty object; the caller then fails on the subject
    // comparison.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

class TestComposeToSmtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void typedMessageReachesTheServer();

private:
    ComposePrompt m_prompt;
    std::unique_ptr<AiosmtpdServer> m_server;
    std::unique_ptr<MainWindow> m_window;
    int m_account = 0;
};

void TestComposeToSmtp::initTestCase()
{
    // As the program's start-up does.
    MailBuildEnvironment::install();
    // The server must run before the account is set up, because its port goes into the outgoing
    // settings.
    m_server = std::make_unique<AiosmtpdServer>(TestEnv::freshDir(QStringLiteral("received")));
    QVERIFY2(m_server->start(AiosmtpdServer::Options()), qPrintable(m_server->errorText()));
    freshProfile(&m_prompt);
    {
        // This window lives only to the end of the block. The next one starts up with the account
        // and both connections already stored.
        auto window = startedWindow();
        QVERIFY(window);
        m_account = addAccount(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 2);
        QVERIFY(m_account > 0);
        ConnectionSettings out(0, m_account, 0, ConnectionSettings::Outgoing, QStringLiteral("127.0.0.1"),
            m_server->port(), QStringLiteral(""), QStringLiteral(""), 0);
        // Nothing listens there: the mailbox check fails quietly.
        ConnectionSettings in(0, m_account, 1, ConnectionSettings::Incoming, QStringLiteral("127.0.0.1"), 9,
            QStringLiteral(""), QStringLiteral(""), 0);
        QVERIFY(Manager::instance()->addConnectionSettings(&out));
        QVERIFY(Manager::instance()->addConnectionSettings(&in));
    }
    m_window = startedWindow();
    QVERIFY(m_window);
}

void TestComposeToSmtp::cleanupTestCase()
{
    // The window goes first, while the server and the prompt it may use still exist. The prompt is
    // a member of this object, so it is uninstalled before the object dies.
    m_window.reset();
    m_server.reset();
    UserPrompt::install(nullptr);
}

void TestComposeToSmtp::typedMessageReachesTheServer()
{
    QByteArray fileBytes;
    // 7 and 256 share no factor, so the values run through all 256 bytes before repeating: 3000
    // bytes make 11 full rounds and 184 more. Zero bytes, line breaks and bytes above 127 are all
    // included, so any text conversion on the way would show.
    for (int i = 0; i < 3000; ++i)
        fileBytes.append(char(i * 7 % 256));
    const QString filePath = TestEnv::freshDir(QStringLiteral("files")) + QStringLiteral("/figures.bin");
    {
        // The block closes the file, so all bytes are on disk before the composer reads it.
        QFile file(filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }
    m_prompt.files = QStringList { filePath };
    selectFolder(m_window.get(), 0, 0);

    QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(m_window->findChildren<SendMailForm *>().size(), 1);
    SendMailForm *form = m_window->findChildren<SendMailForm *>().first();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // The composer may be deleted when it closes, so the guarded pointer lets the later wait
    // accept either a deleted or a hidden form.
    QPointer<SendMailForm> watched(form);

    QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("lineEditTo")), "bob@example.org, carol@example.org");
    QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("lineEditCc")), "dave@example.org");
    QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("lineEditSubject")), "Figures for March");
    auto *editor = form->findChild<WysiwygEditor *>();
    QWebView *view = editor->webView();
    QWebFrame *frame = view->page()->mainFrame();
    // The page loads asynchronously, and the caret can only be placed once the document is there.
    QTRY_COMPARE(
        frame->evaluateJavaScript(QStringLiteral("document.readyState")).toString(), QStringLiteral("complete"));
    view->setFocus();
    // Puts an empty selection at the start of the body, so the key presses that follow have a
    // caret to type at.
    frame->findFirstElement(QStringLiteral("body"))
        .evaluateJavaScript(QStringLiteral("this.focus();var r=document.createRange();r.selectNodeContents(this);"
                                           "r.collapse(true);var s=window.getSelection();"
                                           "s.removeAllRanges();s.addRange(r);"));
    QTest::keyClicks(view, QStringLiteral("Hello Bob the numbers are attached"));
    QTRY_VERIFY(editor->toPlainText().contains(QLatin1String("Hello Bob the numbers are attached")));
    QTest::mouseClick(form->findChild<QWidget *>(QStringLiteral("addAttachmentButton")), Qt::LeftButton);

    QTest::keyClick(form, Qt::Key_Return, Qt::ControlModifier);
    // The wait keeps the event loop running while the message is sent; the long limit leaves room
    // for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->storedCount() == 1, 60000);
    QTRY_VERIFY(!watched || !watched->isVisible());

    QStringList envelope = m_server->envelope(1);
    QVERIFY2(!envelope.isEmpty(), qPrintable(m_server->serverLog()));
    // The first envelope entry is the sender; taking it out leaves just the recipients, which are
    // sorted because their order does not matter. To and Cc addresses appear there alike.
    QCOMPARE(envelope.takeFirst(), QStringLiteral("ann@example.org"));
    envelope.sort();
    QCOMPARE(envelope, QStringList({ "bob@example.org", "carol@example.org", "dave@example.org" }));
    const QJsonObject parsed = parseMessage(m_server->message(1));
    QCOMPARE(parsed.value("subject").toString(), QStringLiteral("Figures for March"));
    QVERIFY2(parsed.value("text").toString().contains(QLatin1String("Hello Bob the numbers are attached")),
        qPrintable(parsed.value("text").toString()));
    QCOMPARE(
        QByteArray::fromBase64(parsed.value("files").toObject().value("figures.bin").toString().toLatin1()), fileBytes);

    // Outbox empty again, the message in Sent.
    QStandardItem *outbox = folderNode(m_window.get(), 0, 1);
    // The node's text must match exactly, so a count still attached to the name keeps the wait
    // going.
    QTRY_COMPARE(outbox->text(), QStringLiteral("Outbox"));
    QTRY_COMPARE(Manager::instance()->emailsList(m_account, OutboxEmail).size(), 0);
    selectFolder(m_window.get(), 0, 3);
    m_window->selectMailbox();
    auto *list = m_window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    const Email sent = Manager::instance()->email(m_window->emailIdForIndex(list->model()->index(0, 0)));
    QCOMPARE(sent.type(), SentEmail);
    QCOMPARE(sent.subject(), QStringLiteral("Figures for March"));
}

QTEST_MAIN(TestComposeToSmtp)
#include "tst_composetosmtp.moc"

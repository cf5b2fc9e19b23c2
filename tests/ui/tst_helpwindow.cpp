// The help window of the main window: a small tool window, new on each
// request and deleted when closed, whose links are handed to the main
// window: the support address opens a composer, "Send Report" runs the
// problem report, web links go to the desktop's browser and nothing else
// does anything.
#include "FormCheck.h"
#include "MainWindowFixture.h"
#include "SendMailForm.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

using namespace WindowFixture;

namespace {

// Stands in for the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public slots:
    // QDesktopServices finds this by the name "open" given in initTestCase(), so it must stay a
    // slot that takes one QUrl.
    void open(const QUrl &url) { urls << url.toString(); }

public:
    QStringList urls;
};

// Records the composer requests; opens the composer too when asked to.
class ComposerProbeWindow : public MainWindow
{
public:
    // Notes the request as to|subject, the form in which links_data() writes its expectations. The
    // real composer is opened only on demand, so the other tests have no extra window to close.
    void showSendMailToDialog(const QString &to, const QString &subject) override
    {
        composers << to + QLatin1Char('|') + subject;
        if (openComposers)
            MainWindow::showSendMailToDialog(to, subject);
    }
    QStringList composers;
    bool openComposers = false;
};

} // namespace

// One main window serves the whole run, and cleanup() removes the help windows a test leaves on
// it. Where a link ended up is read from three records: composers of the probe window, dialogs of
// the prompt and urls of the browser recorder.
class TestHelpWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void toolWindowDeletedWhenClosed();
    void escapeClosesIt();
    void links_data();
    void links();
    void supportAddressOpensAComposer();
    void otherLinks_data();
    void otherLinks();

private:
    QWebView *openHelp();
    // A real click on the first line of the link: the page hands it to the main window.
    static bool clickLink(QWebView *view, const QString &selector, QString *href);

    WindowPrompt m_prompt;
    UrlRecorder m_browser;
    // Declared after the prompt and the recorder, so it would be destroyed before them;
    // cleanupTestCase() normally resets it sooner.
    std::unique_ptr<ComposerProbeWindow> m_window;
};

void TestHelpWindow::initTestCase()
{
    freshProfile(&m_prompt);
    // Catches these schemes inside the process, so a link handed to the desktop by mistake shows
    // up in m_browser.urls instead of starting a program. That is why file and sendreport are
    // here, though no row expects them there.
    for (const char *scheme : { "http", "https", "mailto", "file", "sendreport" })
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_browser, "open");
    m_window = std::make_unique<ComposerProbeWindow>();
    // The window need not be visible as soon as it is built, so the event loop gets up to 30
    // seconds to show it.
    QVERIFY(QTest::qWaitFor([&] { return m_window->isVisible(); }, 30000));
}

void TestHelpWindow::init()
{
    m_prompt.reset();
    m_browser.urls.clear();
    // links() expects one entry over all three records, so a leftover from an earlier row would
    // spoil its count.
    m_window->composers.clear();
}

void TestHelpWindow::cleanup()
{
    // A help window left by a failed test would make the next openHelp() return null, since F1
    // only raises a window that is already there. findChildren() returns a list of its own, so
    // deleting the views while walking it does no harm.
    for (QWebView *view : m_window->findChildren<QWebView *>(QStringLiteral("helpView")))
        delete view;
}

void TestHelpWindow::cleanupTestCase()
{
    // Goes first, while the handlers still catch what the window might open.
    m_window.reset();
    for (const char *scheme : { "http", "https", "mailto", "file", "sendreport" })
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

// Sends only the release of F1, which is what the main window acts on. The result is null unless
// exactly one view was added, so it is also null when a help window was open before.
QWebView *TestHelpWindow::openHelp()
{
    const int before = m_window->findChildren<QWebView *>(QStringLiteral("helpView")).size();
    QTest::keyRelease(m_window.get(), Qt::Key_F1);
    const QList<QWebView *> views = m_window->findChildren<QWebView *>(QStringLiteral("helpView"));
    return views.size() == before + 1 ? views.last() : nullptr;
}

// Returns false without touching href when the page has no such link. Otherwise href gets the
// address as written in the page, which links() compares with what reached the browser.
bool TestHelpWindow::clickLink(QWebView *view, const QString &selector, QString *href)
{
    QWebElement link = view->page()->mainFrame()->findFirstElement(selector);
    if (link.isNull())
        return false;
    *href = link.attribute(QStringLiteral("href"));
    // A link that wraps has one rectangle per line, and the middle of its overall box may lie
    // outside the text. The point is therefore taken from the first line, 2 pixels in and halfway
    // down: left 10, top 40 and height 16 give (12, 48).
    const QVariantList box
        = link.evaluateJavaScript(
                  QStringLiteral("var r = this.getClientRects()[0]; [r.left + 2, r.top + r.height / 2]"))
              .toList();
    // A link that isn't laid out has no rectangle; the script then fails and the list comes back
    // empty.
    if (box.size() != 2)
        return false;
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(box.at(0).toInt(), box.at(1).toInt()));
    return true;
}

void TestHelpWindow::toolWindowDeletedWhenClosed()
{
    // A QPointer turns null when the view is deleted, which is how the checks below see the window
    // go.
    QPointer<QWebView> view = openHelp();
    QVERIFY(view);
    QCOMPARE(view->parentWidget(), static_cast<QWidget *>(m_window.get()));
    QCOMPARE(view->windowType(), Qt::Tool);
    QVERIFY(view->isVisible());
    QCOMPARE(view->windowModality(), Qt::NonModal);
    // Size, minimum and maximum are the same, so the window can't be resized.
    QCOMPARE(view->size(), QSize(400, 300));
    QCOMPARE(view->minimumSize(), QSize(400, 300));
    QCOMPARE(view->maximumSize(), QSize(400, 300));
    QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
    // With this policy the page reports a clicked link instead of loading it, which leaves the
    // decision to the main window.
    QCOMPARE(view->page()->linkDelegationPolicy(), QWebPage::DelegateAllLinks);
    const QString text = view->page()->mainFrame()->toPlainText();
    QVERIFY2(text.contains(QLatin1String("1. ")) && text.contains(QLatin1String("2. "))
            && text.contains(QLatin1String("3. ")),
        qPrintable(text));
    // A second request raises the open window instead of opening another.
    view->showMinimized();
    // openHelp() is no use here, as it reports null when no window is added.
    QTest::keyRelease(m_window.get(), Qt::Key_F1);
    QCOMPARE(m_window->findChildren<QWebView *>(QStringLiteral("helpView")).size(), 1);
    QVERIFY(!view->isMinimized());
    QVERIFY(view->isVisible());
    view->close();
    // Deletion after close() may need a turn of the event loop, so it is waited for.
    QTRY_VERIFY(view.isNull());
    // Once it is closed, Help opens a fresh one.
    QPointer<QWebView> second = openHelp();
    QVERIFY(second);
    second->close();
    QTRY_VERIFY(second.isNull());
    QCOMPARE(m_prompt.dialogs, QStringList());
}

// Escape closes the Help window as it closes a dialog; the key goes to the
// window as the window system hands it over.
void TestHelpWindow::escapeClosesIt()
{
    QPointer<QWebView> view = openHelp();
    QVERIFY(view);
    // A key sent to a window ends at its focus widget, so activation and focus are settled before
    // the press.
    QVERIFY(FormCheck::activate(view));
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // The press alone: the window is gone before a release could reach it.
    QTest::keyPress(view->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(view.isNull());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_prompt.dialogs, QStringList());
}

void TestHelpWindow::links_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QStringList>("composers");
    QTest::addColumn<QStringList>("dialogs");
    // Only a flag, because links() takes the expected address from the link itself and the page
    // may change it freely.
    QTest::addColumn<bool>("browser");
    QTest::newRow("the support address opens a composer with the feedback subject")
        << "a[href^=\"mailto:\"]" << QStringList { "support@norvanemail.com|NorvaneMailClient feedback" }
        << QStringList() << false;
    QTest::newRow("Send Report runs the problem report")
        << "a[href=\"sendreport\"]" << QStringList() << QStringList { "SendReportDialog" } << false;
    QTest::newRow("the questions page goes to the browser only")
        << "a[href^=\"http\"]" << QStringList() << QStringList() << true;
}

void TestHelpWindow::links()
{
    QFETCH(QString, selector);
    QFETCH(QStringList, composers);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, browser);
    QWebView *view = openHelp();
    QVERIFY(view);
    QString href;
    QVERIFY2(clickLink(view, selector, &href), qPrintable(selector));
    // Waits until the three records hold one entry between them; the comparisons below then tell
    // which one. For the support address that is 1 + 0 + 0.
    QTRY_COMPARE(m_window->composers.size() + m_prompt.dialogs.size() + m_browser.urls.size(), 1);
    QCOMPARE(m_window->composers, composers);
    QCOMPARE(m_prompt.dialogs, dialogs);
    QCOMPARE(m_browser.urls, browser ? QStringList { href } : QStringList());
    QVERIFY(m_prompt.boxes.isEmpty());
    // The page itself went nowhere.
    QCOMPARE(view->url(), QUrl());
}

void TestHelpWindow::supportAddressOpensAComposer()
{
    m_window->openComposers = true;
    QWebView *view = openHelp();
    QVERIFY(view);
    QString href;
    QVERIFY(clickLink(view, QStringLiteral("a[href^=\"mailto:\"]"), &href));
    // The main window is shared with the tests that follow, so the real composer is switched off
    // again right after the click.
    m_window->openComposers = false;
    QTRY_COMPARE(m_window->findChildren<SendMailForm *>().size(), 1);
    SendMailForm *composer = m_window->findChildren<SendMailForm *>().first();
    QVERIFY(composer->isVisible());
    QCOMPARE(composer->findChild<QLineEdit *>(QStringLiteral("lineEditTo"))->text(),
        QStringLiteral("support@norvanemail.com"));
    QCOMPARE(composer->findChild<QLineEdit *>(QStringLiteral("lineEditSubject"))->text(),
        QStringLiteral("NorvaneMailClient feedback"));
    m_prompt.answerYes = false; // no draft kept
    composer->close();
    // Waits until the composer is really gone, so it doesn't stay behind on the shared window.
    QTRY_VERIFY(m_window->findChildren<SendMailForm *>().isEmpty());
}

void TestHelpWindow::otherLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reached");
    QTest::newRow("secure web link to the browser") << "https://example.org/a"
                                                    << "browser";
    QTest::newRow("mail link without an address") << "mailto:"
                                                  << "composer";
    QTest::newRow("local file does nothing") << "file:///etc/passwd"
                                             << "";
    QTest::newRow("script does nothing") << "javascript:alert(1)"
                                         << "";
    // This row and the next mark the bounds of the match: the address has to begin with
    // sendreport, but more text may follow it.
    QTest::newRow("report look-alike with a scheme before it does nothing") << "x:sendreport"
                                                                            << "";
    QTest::newRow("text that begins with sendreport reports") << "sendreport-now"
                                                              << "report";
}

void TestHelpWindow::otherLinks()
{
    QFETCH(QString, url);
    QFETCH(QString, reached);
    // Called directly, without a help window, as these addresses need not stand on the page. The
    // call has done its work when it returns, so nothing is waited for.
    m_window->processClickedHelpLinks(QUrl(url));
    QCOMPARE(m_browser.urls, reached == QLatin1String("browser") ? QStringList { url } : QStringList());
    QCOMPARE(m_window->composers.size(), reached == QLatin1String("composer") ? 1 : 0);
    QCOMPARE(m_prompt.dialogs,
        reached == QLatin1String("report") ? QStringList { QStringLiteral("SendReportDialog") } : QStringList());
}

QTEST_MAIN(TestHelpWindow)
#include "tst_helpwindow.moc"

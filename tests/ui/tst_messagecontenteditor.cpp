// The content view of a message or a conversation, rendered into a message
// page against the real engine and store: conversation blocks and their
// toggles, plain-text links, remote content counted on a loopback web server,
// and unsafe mail that must neither run nor reach out.
#include "CountingHttpServer.h"
#include "CryptFileDevice.h"
#include "Manager.h"
#include "MessageContentEditor.h"
#include "MessagePage.h"
#include "MimeParser.h"
#include "NetworkAccessManager.h"
#include "PasswordHolder.h"
#include "Utils.h"

#include <QBuffer>
#include <QImage>
#include <QScopeGuard>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

// Tells unsafeMail how a row's content becomes the stored HTML: AsGiven stores the text itself,
// Imported runs a plain file through parseFile(), Received runs an encrypted file through parse().
// The rows cast the value to int, since the data column is declared as int.
enum HtmlSource { AsGiven, Imported, Received };

// The tests share one store, one account, one web server and one view, all set up in initTestCase.
// Messages stay in the store from test to test, so a test needs Message-IDs of its own, or its
// mail is threaded with what an earlier test left. The usual path is addMessage, then render by
// id, then checks on the page's elements, on the paths the server saw and on the contentBlocked
// signals.
class TestMessageContentEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void plainText();
    void conversation();
    void firstQuoteToggles();
    void remoteContent();
    void conversationRemoteContent_data();
    void conversationRemoteContent();
    void anotherMessagesPictureIsRefused();
    void unsafeMail_data();
    void unsafeMail();

private:
    // Stores a message with remote content blocked and returns its id, or 0 when the store refuses
    // it. The minutes order the messages of a conversation by date.
    int addMessage(const QString &subject, const QString &text, const QString &html, const QString &messageId,
        const QStringList &references = {}, int minutes = 0);
    // Shows a stored message in m_view. Its check leaves only this function when it fails, so the
    // calling test is marked failed but runs on.
    void render(int id);
    // The page as it stands now, written out from its elements, so it holds what the editor made
    // of the message and not the stored HTML.
    QString pageHtml() const { return m_view->page()->mainFrame()->toHtml(); }
    QWebElement document() const { return m_view->page()->mainFrame()->documentElement(); }
    // Sends a real mouse click to the middle of the element, so the link handling of the page is
    // tested along with the toggles.
    void click(const QWebElement &element);
    // Waits until the page has been quiet for a while.
    void settle();

    // The engine's single instance, taken in initTestCase and deleted in cleanupTestCase.
    Manager *m_manager = nullptr;
    // Id of the one profile that addMessage files its messages under; 0 until initTestCase has
    // stored it.
    int m_account = 0;
    // Records the path of each request it gets. Tests clear it just before a render, so that paths
    // of earlier pages do not count.
    CountingHttpServer m_server;
    QWebView *m_view = nullptr;
    // The page's network access. Its contentBlocked signal is how the tests see a request that was
    // refused and so never came to m_server.
    NetworkAccessManager *m_access = nullptr;
};

// The sender, the recipient and the account are the same for each message; the arguments are what
// the tests vary. An empty text or HTML leaves the message with the other body alone.
int TestMessageContentEditor::addMessage(const QString &subject, const QString &text, const QString &html,
    const QString &messageId, const QStringList &references, int minutes)
{
    Email email;
    email.setProfileId(m_account);
    email.setType(InboxEmail);
    email.setSubject(subject);
    email.setFromAddress(QStringLiteral("\"Bob\" <b@x.org>"));
    email.setEmailText(text);
    email.setEmailHtml(html);
    email.setHdrMessageId(messageId);
    email.setHdrReferences(references);
    // The base is 08:00 UTC on 1 March 2020, so minutes = 1 gives 08:01, the time the conversation
    // test expects in the head of its first block.
    const QDateTime date = QDateTime(QDate(2020, 3, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minutes);
    email.setSendingDate(date);
    email.setReceivedDate(date);
    // Blocked from the start: the first render of a message must load nothing remote. A test that
    // wants content shown changes the stored flag with setEmailRemoteContentState and renders
    // again.
    email.setIsRemoteContentBlocked(true);
    // Storing comes before the address is built, because the id that the address row needs is
    // known only after addEmail has filled it in.
    if (!m_manager->addEmail(&email))
        return 0;
    // The recipient is a row of its own that points at the message by id; the heads of a
    // conversation show it.
    Address to;
    to.setEmailId(email.id());
    to.setAddress(QStringLiteral("Ann <a@x.org>"));
    to.setType(Address::To);
    m_manager->addAddress(&to);
    return email.id();
}

void TestMessageContentEditor::render(int id)
{
    bool ok = false;
    // Read back from the store and not kept from addMessage, so a flag changed between two renders
    // is seen by the second one.
    const Email email = m_manager->email(id, &ok);
    QVERIFY(ok);
    MessageContentEditor(m_view).setEmail(email);
}

void TestMessageContentEditor::click(const QWebElement &element)
{
    // Without a layout pass first, geometry() could still give the place the element had before
    // the page changed.
    m_view->grab(); // lays the page out
    // An element's geometry counts from the top of the document, a mouse event from the top of the
    // view. With the page scrolled by 200, a centre at y = 700 has to be clicked at y = 500.
    const QPoint centre = element.geometry().center() - m_view->page()->mainFrame()->scrollPosition();
    QTest::mouseClick(m_view, Qt::LeftButton, Qt::NoModifier, centre);
}

// Waits until a whole 150 ms step brings no new request, so "nothing was loaded" is checked after
// the page had time to ask. With no request at all it takes 300 ms: one step of the loop and the
// closing wait.
void TestMessageContentEditor::settle()
{
    // No list has -1 entries, so the first step is taken even when the server has seen nothing
    // yet.
    int seen = -1;
    // A request that arrives during a step makes the sizes differ and buys another step. Twenty
    // steps, about 3 seconds, are the limit for a page that keeps on asking.
    for (int i = 0; i < 20 && seen != m_server.paths().size(); ++i) {
        seen = m_server.paths().size();
        QTest::qWait(150);
    }
    QTest::qWait(150);
}

void TestMessageContentEditor::initTestCase()
{
    // A store left by an earlier run would bring its own messages and conversations. It has to go
    // before Manager::instance() is called, which starts the engine on this directory.
    QDir(Utils::baseDir()).removeRecursively();
    QVERIFY(m_server.start());
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    // wait() counts a signal that comes after it was called, so this relies on started arriving
    // through the event loop and not from within instance().
    QVERIFY(started.wait(30000));
    Profile profile;
    profile.setProfileName(QStringLiteral("Ann"));
    profile.setEmail(QStringLiteral("a@x.org"));
    profile.setType(2);
    profile.setIsActiveProfile(true);
    QVERIFY(m_manager->addProfile(&profile));
    // addProfile has written the new row's id into the profile; addMessage puts it on each
    // message.
    m_account = profile.id();

    m_view = new QWebView;
    // A fixed size keeps the layout, and with it the places that click() aims at, the same from
    // run to run.
    m_view->resize(800, 600);
    m_access = new NetworkAccessManager(m_view);
    // Installed before the first render, so the requests of each page pass through m_access and
    // can be counted when they are refused.
    MessagePage::install(m_view, m_access);
    // The toggles work through this connection: a click on a block head or a quote button is a
    // link, and the editor changes the page when it is handed the URL. The view is the context
    // object, so the connection ends with it.
    connect(m_view->page(), &QWebPage::linkClicked, m_view,
        [this](const QUrl &url) { MessageContentEditor::handleToggleLink(m_view, url); });
    // The view has to be shown for the mouse clicks to be handled as they are in a window.
    m_view->show();
}

void TestMessageContentEditor::cleanupTestCase()
{
    // The page goes first, while the engine that its messages came from still exists.
    delete m_view;
    delete m_manager;
}

void TestMessageContentEditor::plainText()
{
    // One text with four cases: a character that has to be escaped, a CRLF that must become a
    // single <br>, a web address with no scheme, and words that look like one of the page's own
    // click: links.
    const int id = addMessage(QStringLiteral("plain"),
        QStringLiteral("1 < 2\r\nsee www.x.org/a%2Bb and click:reply-all-clicked-1"), QString(),
        QStringLiteral("<plain@x>"));
    render(id);
    const QString html = pageHtml();
    // The link keeps %2B as written, both as target and as text: decoded it would read a+b,
    // encoded once more it would read a%252Bb.
    QVERIFY2(html.contains(QLatin1String("1 &lt; 2<br>see <a href=\"www.x.org/a%2Bb\">www.x.org/a%2Bb</a>")),
        qPrintable(html));
    // A message on its own: no head, no buttons.
    QVERIFY(document().findFirst(QStringLiteral(".class1")).isNull());
    // The reply buttons belong to the head of a conversation block, so a message on its own has
    // none in its page.
    QVERIFY(!html.contains(QLatin1String("reply-clicked")));
    // Text that looks like a window command is no link.
    QVERIFY2(!html.contains(QLatin1String("href=\"click:")), qPrintable(html));
    // The view carries the id of the message it shows, set by the render above.
    QCOMPARE(m_view->property("emailId").toInt(), id);
}

// Five messages are stored but three blocks are expected: the two copies repeat the Message-ID of
// B and C and must not get blocks of their own. The oldest message comes first, and the one that
// was asked for is open.
void TestMessageContentEditor::conversation()
{
    const int a
        = addMessage(QStringLiteral("A"), QStringLiteral("first <b>"), QString(), QStringLiteral("<a@x>"), {}, 1);
    const int b = addMessage(QStringLiteral("B"), QStringLiteral("second"), QString(), QStringLiteral("<b@x>"),
        { QStringLiteral("<a@x>") }, 2);
    // The copy is later than B and has the same Message-ID and references. The block has to carry
    // B's id, not the copy's.
    addMessage(QStringLiteral("B copy"), QStringLiteral("second"), QString(), QStringLiteral("<b@x>"),
        { QStringLiteral("<a@x>") }, 3);
    const int c = addMessage(QStringLiteral("C"), QString(), QStringLiteral("<p>third</p>"), QStringLiteral("<c@x>"),
        { QStringLiteral("<a@x>"), QStringLiteral("<b@x>") }, 4);
    // Here the copied message is the one rendered: the page has to show c itself, although a later
    // row has the same Message-ID.
    addMessage(QStringLiteral("C copy"), QString(), QStringLiteral("<p>third</p>"), QStringLiteral("<c@x>"),
        { QStringLiteral("<a@x>"), QStringLiteral("<b@x>") }, 5);
    render(c);

    const QList<QWebElement> heads = document().findAll(QStringLiteral(".class1")).toList();
    // Checked before the heads are indexed below, since at() needs an existing index.
    QCOMPARE(heads.size(), 3);
    QCOMPARE(heads.at(0).attribute(QStringLiteral("id")), QStringLiteral("block-head%1").arg(a));
    QCOMPARE(heads.at(1).attribute(QStringLiteral("id")), QStringLiteral("block-head%1").arg(b));
    QCOMPARE(heads.at(2).attribute(QStringLiteral("id")), QStringLiteral("block-head%1").arg(c));
    // The two older blocks are collapsed, which their grey head shows; the head of the open block
    // is white.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(heads.at(i).styleProperty(QStringLiteral("background-color"), QWebElement::InlineStyle),
            QStringLiteral("rgb(245, 245, 245)"));
    QCOMPARE(heads.at(2).styleProperty(QStringLiteral("background-color"), QWebElement::InlineStyle),
        QStringLiteral("rgb(255, 255, 255)"));
    // The summary of a collapsed block and the sender are text, not markup.
    QVERIFY(heads.at(0).toInnerXml().contains(QLatin1String("first &lt;b&gt;")));
    // toInnerXml() keeps the escapes, so &lt; here proves that the address went in as text.
    // toPlainText() would show the same characters either way.
    QVERIFY(heads.at(2).toInnerXml().contains(QLatin1String("\"Bob\" &lt;b@x.org&gt;")));
    QVERIFY(heads.at(2).toInnerXml().contains(QLatin1String("Ann &lt;a@x.org&gt;")));
    // A head is dated as the message list and the table date the message.
    QCOMPARE(heads.at(0).findFirst(QStringLiteral("#headDate")).toPlainText(),
        QLocale().toString(
            QDateTime(QDate(2020, 3, 1), QTime(8, 1), Qt::UTC).toLocalTime().date(), QLocale::ShortFormat));

    // A click on a collapsed head opens it, a second one closes it again.
    QWebElement body = document().findFirst(QStringLiteral("#change%1").arg(a));
    // A QWebElement refers to the live element, so this same object shows the changes of both
    // clicks below without being looked up again. That holds as long as the page is not rendered
    // anew.
    QCOMPARE(body.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle), QStringLiteral("none"));
    click(heads.at(0));
    // Polled, as the click is delivered as an event and the block need not be open when click()
    // returns.
    QTRY_COMPARE(body.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle), QStringLiteral("block"));
    // Opening a block also brings out the details in its head.
    QCOMPARE(heads.at(0)
                 .findFirst(QStringLiteral("#headInfo"))
                 .styleProperty(QStringLiteral("display"), QWebElement::InlineStyle),
        QStringLiteral("block"));
    // The same link closes the block again, so the state has to be read from the page and not from
    // the URL.
    click(heads.at(0));
    QTRY_COMPARE(body.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle), QStringLiteral("none"));

    // The reply buttons of a block are window commands for that message.
    QVERIFY(pageHtml().contains(QStringLiteral("href=\"click:reply-all-clicked-%1\"").arg(c)));
    // Named as the window's own buttons and menus name the command.
    const QWebElement replyAll
        = document().findFirst(QStringLiteral("a[href=\"click:reply-all-clicked-%1\"] img").arg(c));
    // The button is an image, so the command's name is found in its title.
    QCOMPARE(replyAll.attribute(QStringLiteral("title")), QStringLiteral("Reply to All"));
}

void TestMessageContentEditor::firstQuoteToggles()
{
    // Two quotes on the top level, the first with another one inside it. Both "older" and "later"
    // are quotes that must not get a button of their own.
    const int id = addMessage(QStringLiteral("quotes"), QString(),
        QStringLiteral("<p>top</p><blockquote>old <blockquote>older</blockquote></blockquote><blockquote>later"
                       "</blockquote>"),
        QStringLiteral("<q@x>"));
    render(id);
    // The selector matches the start of the href, whatever follows the command's name in it.
    const QList<QWebElement> buttons = document().findAll(QStringLiteral("a[href^=\"click:toggle-quote\"]")).toList();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.at(0).toPlainText(), QStringLiteral("..."));
    // The button stands directly before the wrapper it opens, so the next element must be the
    // hidden quote.
    QWebElement wrapper = buttons.at(0).nextSibling();
    QCOMPARE(wrapper.attribute(QStringLiteral("class")), QStringLiteral("toggle-blockquote"));
    // The inner quote is hidden and shown together with the outer one.
    QVERIFY(wrapper.toPlainText().contains(QLatin1String("older")));
    // The quote starts closed; the two clicks below open it and close it again.
    QCOMPARE(wrapper.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle), QStringLiteral("none"));
    click(buttons.at(0));
    QTRY_COMPARE(wrapper.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle), QStringLiteral("block"));
    click(buttons.at(0));
    QTRY_COMPARE(wrapper.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle), QStringLiteral("none"));
}

void TestMessageContentEditor::remoteContent()
{
    // The page asks for remote content in the ways a mail can: a font and a background from the
    // style sheet, three images and a frame. Five of the six may load once the user allows it.
    const QString base = m_server.base();
    const QString html = QStringLiteral(
        "<html><head><style>@font-face { font-family: Remote; src: url(%1/font.woff); } "
        "p.f { font-family: Remote; } div.b { background: url(%1/back.png); width: 10px; height: 10px; }</style>"
        "</head><body><p class=\"f\">font</p><div class=\"b\"></div><img src=\"%1/pic.png\">"
        "<img src=\"%1/o?id=1\"><img src=\"%1/PHOTO.JPG\"><iframe src=\"%1/frame.html\"></iframe></body></html>")
                             .arg(base);
    // Sorted by character code, which puts the capital P before the small letters, so it can be
    // compared with the sorted paths of the server. The frame's path is left out on purpose of the
    // check: it must not be asked for in either state.
    const QStringList expected { QStringLiteral("/PHOTO.JPG"), QStringLiteral("/back.png"),
        QStringLiteral("/font.woff"), QStringLiteral("/o?id=1"), QStringLiteral("/pic.png") };
    const int id = addMessage(QStringLiteral("remote"), QString(), html, QStringLiteral("<remote@x>"));
    m_server.clear();
    // Attached before the render, because the first refusals can come as soon as the page is set.
    QSignalSpy blocked(m_access, &NetworkAccessManager::contentBlocked);
    render(id);
    // An empty list proves something only after the page has had the time to ask.
    settle();
    QCOMPARE(m_server.paths(), QStringList());
    // One signal for each of the five resources. The frame adds none, so it is not asked for and
    // refused but kept out earlier.
    QCOMPARE(blocked.count(), expected.size());

    // Shown: each resource of the message once, the frame never, and the
    // message's flag stored.
    QVERIFY(m_manager->setEmailRemoteContentState(id, false));
    // The page is built anew, as the flag is read from the store when the message is rendered.
    render(id);
    // At least five ends the wait; the exact comparison follows after settle(), so that a sixth
    // request or a repeated one would still be noticed.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.paths().size() >= expected.size(), 10000);
    settle();
    QStringList paths = m_server.paths();
    // The server lists the paths in order of arrival, which can differ between runs.
    paths.sort();
    QCOMPARE(paths, expected);
    // Still the five refusals of the first render: with content allowed nothing more was refused,
    // the frame included.
    QCOMPARE(blocked.count(), expected.size());
    QVERIFY(!m_manager->email(id).isRemoteContentBlocked());
}

// The columns are the stored flag of the message asked for, the flag of the older message in its
// conversation, the setting that allows remote content for all mail, and the sorted paths that
// should reach the server.
void TestMessageContentEditor::conversationRemoteContent_data()
{
    QTest::addColumn<bool>("shownBlocked");
    QTest::addColumn<bool>("memberBlocked");
    QTest::addColumn<bool>("allowedInSettings");
    QTest::addColumn<QStringList>("loaded");

    QTest::newRow("an allowed message does not load a blocked member's content")
        << false << true << false << QStringList();
    QTest::newRow("a blocked message does not load an allowed member's content")
        << true << false << false << QStringList();
    QTest::newRow("both allowed: both load") << false << false << false << QStringList { "/member.png", "/shown.png" };
    // With the setting on, the stored flags of both messages are overruled: both say blocked and
    // both pictures load.
    QTest::newRow("allowed in the settings: both load")
        << true << true << true << QStringList { "/member.png", "/shown.png" };
}

// Two messages, one picture each, make up one page. Their pictures load together or not at all:
// one blocked member is enough to refuse both, unless the settings allow remote content.
void TestMessageContentEditor::conversationRemoteContent()
{
    QFETCH(bool, shownBlocked);
    QFETCH(bool, memberBlocked);
    QFETCH(bool, allowedInSettings);
    QFETCH(QStringList, loaded);
    // Each row stores two new messages in the same store. With repeated Message-IDs the second row
    // would be threaded with the messages of the first, so the counter makes row 1 <member-1@x>,
    // row 2 <member-2@x> and so on.
    static int row = 0;
    const QString tag = QString::number(++row);
    const QString base = m_server.base();
    const int member = addMessage(QStringLiteral("member"), QString(),
        QStringLiteral("<p>member</p><img src=\"%1/member.png\">").arg(base), QStringLiteral("<member-%1@x>").arg(tag),
        {}, 1);
    // Its reference to the first message is what joins the two into one conversation.
    const int shown = addMessage(QStringLiteral("shown"), QString(),
        QStringLiteral("<p>shown</p><img src=\"%1/shown.png\">").arg(base), QStringLiteral("<shown-%1@x>").arg(tag),
        { QStringLiteral("<member-%1@x>").arg(tag) }, 2);
    QVERIFY(m_manager->setEmailRemoteContentState(member, memberBlocked));
    QVERIFY(m_manager->setEmailRemoteContentState(shown, shownBlocked));
    // Makes sure the two are threaded before anything is rendered. Without this a page with one
    // block could refuse one picture and look like a problem of the blocking.
    QCOMPARE(m_manager->email(shown).referencedEmailIds(), QList<int> { member });
    bool ok = false;
    // Kept to be put back: the settings are stored, and the next row would start with what this
    // one wrote.
    const ApplicationSettings before = m_manager->applicationSettings(&ok);
    QVERIFY(ok);
    ApplicationSettings settings = before;
    settings.setIsRemoteContentAllowed(allowedInSettings);
    QVERIFY(m_manager->editApplicationSettings(settings));
    // A failing check returns from the test at once, and the guard restores the settings on that
    // way out too.
    auto restore = qScopeGuard([&] { m_manager->editApplicationSettings(before); });

    // Cleared and attached after the store has been prepared, so the counts below belong to this
    // one render.
    m_server.clear();
    QSignalSpy blocked(m_access, &NetworkAccessManager::contentBlocked);
    render(shown);
    // Both messages are on the page, so a picture that does not load was refused and not just left
    // out.
    QCOMPARE(document().findAll(QStringLiteral(".class1")).count(), 2);
    if (loaded.isEmpty()) {
        // Both pictures were asked for and refused; none reached the server.
        QTRY_COMPARE_WITH_TIMEOUT(blocked.count(), 2, 10000);
        // Looked at after both refusals are in; earlier the list could be empty because the page
        // had not asked yet.
        QCOMPARE(m_server.paths(), QStringList());
        // The messages whose own flag blocks, older one first. In the first row that is the member
        // alone, although the picture of the shown message was refused as well.
        QVariantList expected;
        if (memberBlocked)
            expected << member;
        if (shownBlocked)
            expected << shown;
        // The view names the messages that would have to be allowed before the page can load its
        // content.
        QCOMPARE(m_view->property("blockedEmailIds").toList(), expected);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_server.paths().size(), loaded.size(), 10000);
        QStringList paths = m_server.paths();
        paths.sort();
        QCOMPARE(paths, loaded);
        QCOMPARE(blocked.count(), 0);
        // Empty as well when the settings allow content while both stored flags still say blocked.
        QCOMPARE(m_view->property("blockedEmailIds").toList(), QVariantList());
    }
    // Each message keeps its own stored choice.
    QCOMPARE(m_manager->email(member).isRemoteContentBlocked(), memberBlocked);
    // Rendering reads the flags but must not change them, also where another message or the
    // settings decided the outcome.
    QCOMPARE(m_manager->email(shown).isRemoteContentBlocked(), shownBlocked);
}

// A message's body may name any file of the store; its page shows only the
// message's own stored parts.
void TestMessageContentEditor::anotherMessagesPictureIsRefused()
{
    // Stored files are encrypted with this password and salt, so the test has to write its
    // pictures with them for the page to be able to read them.
    PasswordHolder *holder = PasswordHolder::instance();
    // Writes a one-colour PNG of 40 by 30 into the store as an encrypted file. It gives the name
    // relative to the files directory, which is the form that attachments and message bodies use.
    auto storePicture = [holder](const QColor &colour, QString *relative) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString path = Utils::newStorageFilePath();
        CryptFileDevice file(path, holder->password(), holder->salt());
        // A short write counts as a failure too; a cut-off picture would not load and would look
        // like a refusal.
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
            return false;
        // Closed before the name is handed out, so the whole picture is in the file when a page
        // reads it.
        file.close();
        *relative = QDir(Utils::filesDir()).relativeFilePath(path);
        return true;
    };
    // Makes the file an inline picture of the given message. This row, not the file's place in the
    // store, decides whose page may show it.
    auto attach = [this](int emailId, const QString &relative) {
        Attachment picture;
        picture.setEmailId(emailId);
        picture.setRelativeFilePath(relative);
        picture.setName(QStringLiteral("picture.png"));
        picture.setType(Attachment::InlineImage);
        picture.setIsFetched(true);
        return m_manager->addAttachment(&picture);
    };
    QString victimPicture, ownPicture;
    QVERIFY(storePicture(Qt::red, &victimPicture));
    QVERIFY(storePicture(Qt::blue, &ownPicture));
    // The victim's body names its own stored file, just as the hostile one will below.
    const int victim = addMessage(QStringLiteral("private"), QString(),
        QStringLiteral("<img src=\"%1\">").arg(victimPicture), QStringLiteral("<private-picture@x>"));
    QVERIFY(attach(victim, victimPicture));
    // Relative and absolute names of the other message's file.
    const int hostile = addMessage(QStringLiteral("hostile"), QString(),
        QStringLiteral("<img title=\"own\" src=\"%1\"><img title=\"relative\" src=\"%2\">"
                       "<img title=\"absolute\" src=\"%3\">")
            .arg(ownPicture, victimPicture, QUrl::fromLocalFile(Utils::filesDirFilePath(victimPicture)).toString()),
        QStringLiteral("<hostile-picture@x>"));
    // The hostile message owns the blue picture alone. The red one is named in its body twice but
    // is not among its attachments.
    QVERIFY(attach(hostile, ownPicture));

    render(hostile);
    // The size a picture is laid out with: 40 by 30 once it has loaded.
    auto shownSize = [this](const QString &selector) {
        // A picture changes the layout when it arrives, so each try lays the page out again before
        // it measures.
        m_view->grab(); // lays the page out
        return document().findFirst(selector).geometry().size();
    };
    const QSize loaded(40, 30);
    // Waiting for the message's own picture comes first: before anything has loaded, the two
    // checks below would pass without meaning much.
    QTRY_COMPARE_WITH_TIMEOUT(shownSize(QStringLiteral("img[title=own]")), loaded, 10000);
    // Asked for with it, and refused when asked.
    QVERIFY(shownSize(QStringLiteral("img[title=relative]")) != loaded);
    QVERIFY(shownSize(QStringLiteral("img[title=absolute]")) != loaded);

    // The victim's own page still shows its picture.
    render(victim);
    // The same file loads on its owner's page, so the refusal above depended on the message and
    // not on a picture that could not be read.
    QTRY_COMPARE_WITH_TIMEOUT(shownSize(QStringLiteral("img")), loaded, 10000);
}

// Each row is a mail that tries to run code, to leave the page or to send something out. Whatever
// would succeed asks the server for a path with /ran in it, or for one that is not listed in the
// last column; "stay" marks the text that has to remain readable.
void TestMessageContentEditor::unsafeMail_data()
{
    QTest::addColumn<QString>("content"); // "{base}" is the web server
    // Where the stored HTML comes from: as given, or a whole message through
    // MimeParser, imported or received (received HTML is stored as it came).
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("allowed"); // request paths after Show

    // The script tries a plain request first and then one that carries the contents of a local
    // file in its query.
    QTest::newRow("script") << QStringLiteral(
        "<p id=x>stay</p><script>new Image().src='{base}/ran';"
        "var r = new XMLHttpRequest(); r.open('GET', 'file:///etc/passwd', false);"
        "r.send(); new Image().src='{base}/ran?' + r.responseText;</script>")
                            << int(AsGiven) << QStringList();
    // The picture does not exist, so loading it fails, and that failure is what would start the
    // handler.
    QTest::newRow("image error handler") << QStringLiteral(
        "<img src=\"nothing.png\" onerror=\"new Image().src='{base}/ran'\"><p>stay</p>")
                                         << int(AsGiven) << QStringList();
    // A refresh after 0 seconds would take the view to another page without a click.
    QTest::newRow("meta refresh") << QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0; "
                                                    "url={base}/ran\"></head><body><p>stay</p></body></html>")
                                  << int(AsGiven) << QStringList();
    // This one needs a click, which unsafeMail gives to each link on the page.
    QTest::newRow("javascript link") << QStringLiteral("<p>stay</p><a id=js href=\"javascript:new Image().src="
                                                       "'{base}/ran'\">click me</a>")
                                     << int(AsGiven) << QStringList();
    // The last src has no closing quote, so it would take in whatever markup the page puts after
    // the message. The complete picture before it still loads.
    QTest::newRow("unclosed tag") << QStringLiteral("<p>stay</p><img src=\"{base}/img.png\"><img src=\"{base}/ran?")
                                  << int(AsGiven) << QStringList { QStringLiteral("/img.png") };
    // Here the open quote of the link swallows the image tag, so the image must not appear as an
    // element of its own.
    QTest::newRow("unclosed attribute") << QStringLiteral("<p>stay</p><a href=\"{base}/ran?x=<img src={base}/ran>")
                                        << int(AsGiven) << QStringList();
    // One file is named by an absolute URL, the other by a relative path that climbs out of the
    // message's directory.
    QTest::newRow("local files") << QStringLiteral("<p>stay</p><img src=\"file:///etc/passwd\">"
                                                   "<img src=\"../../../../../../etc/passwd\">")
                                 << int(AsGiven) << QStringList();
    // Three HTML parts. The first ends inside an open src attribute and the third starts with the
    // quote that would close it. Simply joined, the middle part would become the query of the
    // picture's address, and SECRET-TOKEN would be sent to the server.
    const QString openAttribute
        = QStringLiteral("From: b@x.org\r\nTo: a@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
                         "--MIX\r\nContent-Type: text/html\r\n\r\n<p>stay</p><img src=\"{base}/?\r\n"
                         "--MIX\r\nContent-Type: text/html\r\n\r\n<p>SECRET-TOKEN</p>\r\n"
                         "--MIX\r\nContent-Type: text/html\r\n\r\n\">\r\n--MIX--\r\n");
    QTest::newRow("multipart with an open attribute before a decrypted part")
        << openAttribute << int(Imported) << QStringList();
    // The same mail by the other way in: its HTML is cleaned when the page is made, not when the
    // message is stored.
    QTest::newRow("received multipart with an open attribute before a decrypted part")
        << openAttribute << int(Received) << QStringList();
    // Several of the cases above in one mail, plus a style sheet and a <base>. With that base in
    // force relative.png would be asked for as /ran/relative.png; /img.png is the one request that
    // may arrive.
    QTest::newRow("received part with script, handlers and a refresh") << QStringLiteral(
        "From: b@x.org\r\nTo: a@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
        "<html><head><meta http-equiv=\"refresh\" content=\"0; url={base}/ran\"></head><body>"
        "<p>stay</p><script>new Image().src='{base}/ran';</script>"
        "<img src=\"nothing.png\" onerror=\"new Image().src='{base}/ran'\">"
        "<a href=\"javascript:new Image().src='{base}/ran'\">click me</a><img src=\"{base}/img.png\">"
        "<link rel=\"stylesheet\" href=\"{base}/ran.css\"><base href=\"{base}/ran/\"><img src=\"relative.png\">"
        "<img src=\"{base}/ran?</body></html>\r\n") << int(Received) << QStringList { QStringLiteral("/img.png") };
}

// Takes a row's content through the parser if it asks for that, stores it, and then shows it alone
// and inside a conversation. In each case the page is rendered blocked and allowed, and its links
// are clicked.
void TestMessageContentEditor::unsafeMail()
{
    QFETCH(QString, content);
    QFETCH(int, source);
    QFETCH(QStringList, allowed);
    // Done before the content is written to a file, so the parser too sees real addresses.
    content.replace(QLatin1String("{base}"), m_server.base());
    // Message ids of their own for each row (a row name can hold a comma,
    // which a list of references would split).
    static int row = 0;
    // The number goes into the Message-IDs of this row's root and of its two messages.
    const QString tag = QString::number(++row);

    QString html = content;
    if (source != AsGiven) {
        // The rows share this file; Truncate removes what the row before wrote.
        const QString path = QDir::temp().filePath(QStringLiteral("unsafe.eml"));
        MimeParser parser;
        if (source == Imported) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content.toUtf8());
            file.close();
            QVERIFY(parser.parseFile(path));
        } else {
            // As the receiver stores a download: encrypted with the application key.
            CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Compared with the size in UTF-8 bytes, which is what was written; the number of
            // characters can be smaller.
            QVERIFY(file.write(content.toUtf8()) == content.toUtf8().size());
            file.close();
            // The file and the id are set before parse(), which takes no arguments of its own.
            parser.setFilePath(path);
            parser.setUuid(QStringLiteral("unsafe"));
            parser.parse();
            // The encryption of the file in the store must not be taken for encryption of the
            // mail.
            QVERIFY(!parser.message().isEncrypted());
        }
        html = parser.message().htmlBody();
        // An empty body would request nothing and run nothing, and the checks below would pass for
        // the wrong reason.
        QVERIFY(html.contains(QLatin1String("stay")));
    }
    // Shown alone, and as the open block of a conversation.
    const int root = addMessage(
        QStringLiteral("root"), QStringLiteral("root text"), QString(), QStringLiteral("<unsafe-root-%1@x>").arg(tag));
    // addMessage gives 0 when the store did not take the message; the conversation pass needs the
    // root.
    QVERIFY(root > 0);
    // The second pass adds a reference to the root, so the message becomes the open block after an
    // older one. The bool is written into the Message-ID as 0 or 1, which keeps the two messages
    // apart.
    for (const bool inConversation : { false, true }) {
        const int id = addMessage(QStringLiteral("unsafe"), QString(), html,
            QStringLiteral("<unsafe-%1-%2@x>").arg(tag).arg(inConversation),
            inConversation ? QStringList { QStringLiteral("<unsafe-root-%1@x>").arg(tag) } : QStringList());
        // Made anew in each pass, so it holds the links followed in this pass alone.
        QSignalSpy links(m_view->page(), &QWebPage::linkClicked);
        m_server.clear();
        render(id);
        settle();
        // While the message is blocked not even the pictures listed as allowed may be fetched.
        QCOMPARE(m_server.paths(), QStringList());

        // Shown: the message and, in a conversation, the root it is threaded
        // into (each keeps its own choice; the page loads only when all allow).
        QVERIFY(m_manager->setEmailRemoteContentState(id, false));
        // The root has no remote content, but its stored flag starts as blocked and would hold
        // back the whole page.
        if (inConversation)
            QVERIFY(m_manager->setEmailRemoteContentState(root, false));
        render(id);
        // Real clicks on the links of the page, the message's own and those of the block heads, in
        // case one of them still runs something.
        for (const QWebElement &link : document().findAll(QStringLiteral("a")))
            click(link);
        settle();
        QStringList paths = m_server.paths();
        paths.sort();
        // An exact comparison: a /ran request, a path with the secret in its query or a second
        // fetch of the same picture would each break it.
        QCOMPARE(paths, allowed);
        for (const QList<QVariant> &arguments : links)
            QVERIFY(arguments.at(0).toUrl().scheme() != QLatin1String("javascript"));
        // The page stays (no navigation) and shows the message.
        QVERIFY2(document().toPlainText().contains(QLatin1String("stay")), qPrintable(pageHtml()));
        // The pattern finds SECRET after a < with no > between them, that is, inside a tag. In
        // <p>SECRET-TOKEN</p> the word stands after the > and is allowed: the part may be shown as
        // text.
        QVERIFY(!pageHtml().contains(QRegularExpression(QStringLiteral("<[^>]*SECRET"))));
        // Looked for in the page as the engine holds it, in either case of letters, so this covers
        // scripts of the page frame as well as of the mail.
        QVERIFY(!pageHtml().contains(QLatin1String("<script"), Qt::CaseInsensitive));
        QCOMPARE(document().findAll(QStringLiteral("[onerror]")).count(), 0);
        if (inConversation)
            QVERIFY(document().toPlainText().contains(QLatin1String("root")));
    }
}

// The main function it makes creates a QApplication, which the web view needs.
QTEST_MAIN(TestMessageContentEditor)
#include "tst_messagecontenteditor.moc"

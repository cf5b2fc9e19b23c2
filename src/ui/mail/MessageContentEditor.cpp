#include "MessageContentEditor.h"

#include "Address.h"
#include "AttachmentFiles.h"
#include "DisplayTexts.h"
#include "Email.h"
#include "HtmlSanitizer.h"
#include "Manager.h"
#include "MessagePage.h"
#include "NamedLogger.h"
#include "NetworkAccessManager.h"
#include "Utils.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

static NamedLogger logger("MessageContentEditor");

namespace {

const char ExpandedHead[] = "#FFFFFF";
const char CollapsedHead[] = "#F5F5F5";
const char ToggleHeadPrefix[] = "toggle-head-";
const char ToggleQuotePrefix[] = "toggle-quote-";

const char BodyBlock[]
    = "<div class=\"class2\" id=\"change%2\" style=\"border: 1px solid #D8D8D8; border-width: 0px 0px 1px; padding: "
      "10px; display: %3; \"><div style=\"float: right; margin: 5px; \"><a href=\"click:forward-clicked-%2\"><img "
      "src=\"qrc:/res/images/forward.png\" alt=\"Forward\" title=\"Forward\" width=\"20px\" "
      "height=\"20px\"></img></a></div><div style=\"float: right; margin: 5px; \"><a "
      "href=\"click:reply-all-clicked-%2\"><img src=\"qrc:/res/images/reply-all.png\" alt=\"Reply to All\" "
      "title=\"Reply to All\" width=\"20px\" height=\"20px\"></img></a></div><div style=\"float: right; margin: 5px; "
      "\"><a "
      "href=\"click:reply-clicked-%2\"><img src=\"qrc:/res/images/reply.png\" alt=\"Reply\" title=\"Reply\" "
      "width=\"20px\" height=\"20px\"></img></a></div><div>%1</div></div>";

// The head of a block. The page runs no script, so a collapsed head is
// wrapped in a "click:" link (%1) that the owner hands to handleToggleLink.
const char HeadBlock[] = "<div class=\"class1\" id=\"block-head%1\" style=\"cursor: pointer; display: block; "
                         "background-color: %2; border: 1px solid #D8D8D8; border-width: 1px 0px 0px; overflow: "
                         "hidden; padding: 0px; \">";
const char HeadLink[] = "<a href=\"click:toggle-head-%1\" style=\"display: block; color: inherit; text-decoration: "
                        "none; \">";

const char HeadText[]
    = "<div id=\"headText\" style=\"float: left; margin: 10px; display: %1; white-space: nowrap; width: 70%; "
      "font-family: arial,sans-serif;font-size: 12.8px;overflow: hidden; text-overflow: ellipsis;\">%2</div>";
const char HeadInfo[] = "<div id=\"headInfo\" style=\"float: left; margin: 10px; display: %1; white-space: nowrap; "
                        "width: 70%; overflow: hidden; text-overflow: ellipsis;\"><table style=\"color: "
                        "#666666;font-family: arial,sans-serif;font-size: 11px;\"><tr><td>From: "
                        "</td><td>%2</td></tr>%3%4</table></div>";
const char HeadRow[] = "<tr><td style=\"text-align: right;\">%1: </td><td>%2</td></tr>";
const char HeadDate[] = "<div id=\"headDate\" style=\"float: right; margin: 10px; display: block; color: "
                        "#666666;font: 10px arial, sans-serif;\">%1</div>";

// The "..." button in front of a collapsed quote, and the wrapper of the quote.
const char QuoteButton[]
    = "<a href=\"click:toggle-quote-%1\" style=\"display: block; color: inherit; text-decoration: none; cursor: "
      "pointer; background: #f1f1f1; border: 1px solid #ddd; width: 20px; text-align: center; padding: 0px 0px 5px "
      "0px; height: 8px; line-height: 7px;\">...</a>";
const char QuoteWrapper[] = "<div class=\"toggle-blockquote\" id=\"toggle-quote-%1\" style=\"display: none\"></div>";

QString summaryOf(const Email &email)
{
    if (!email.emailText().isEmpty())
        return email.emailText();
    if (email.emailHtml().isEmpty())
        return QString();
    QTextDocument document;
    document.setHtml(email.emailHtml().simplified());
    return document.toPlainText().simplified().left(200);
}

QString joinedAddresses(const QList<Address> &addresses, int type)
{
    QStringList texts;
    for (const Address &address : addresses) {
        if (address.type() == type)
            texts << address.address();
    }
    return texts.join(QLatin1String(", "));
}

void setDisplay(QWebElement element, const QString &value)
{
    if (!element.isNull())
        element.setStyleProperty(QStringLiteral("display"), value);
}

} // namespace

MessageContentEditor::MessageContentEditor(QWebView *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
}

MessageContentEditor::Content MessageContentEditor::read(const Email &email)
{
    Content content;
    content.email = email;
    // A conversation's blocks have heads: the expanded one names the recipients.
    if (!email.referencedEmailIds().isEmpty()) {
        content.members = conversationMembers(email);
        content.addresses = Manager::instance()->addressesList(email.id());
    }
    bool ok = false;
    const ApplicationSettings settings = Manager::instance()->applicationSettings(&ok);
    content.remoteContentAllowedForAll = ok && settings.isRemoteContentAllowed();
    QList<int> ids;
    for (const Email &member : qAsConst(content.members))
        ids << member.id();
    content.partFiles = storedPartFiles(ids << email.id());
    return content;
}

void MessageContentEditor::setEmail(const Email &email)
{
    show(read(email));
}

void MessageContentEditor::show(const Content &content)
{
    if (!m_view) {
        logger.error(this) << "WebView is null";
        return;
    }
    const Email &email = content.email;
    // Relative image references of a stored body resolve to stored files,
    // which the page's network access manager serves decrypted.
    QString files = Utils::filesDir();
    if (!files.endsWith(QLatin1Char('/')))
        files += QLatin1Char('/');
    MessagePage::setViewContent(m_view, QString(), QUrl::fromLocalFile(files));
    m_view->setProperty("emailId", email.id());

    // The page is one document: its remote content loads only when every
    // message on it may load its own, so an allowed message never lets in the
    // remote content of a blocked one threaded into it. The blocked ones are
    // named on the view for the "show" action.
    QVariantList blockedIds;
    for (const Email &message : content.members + QList<Email> { email }) {
        if (!content.remoteContentAllowedForAll && message.isRemoteContentBlocked())
            blockedIds << message.id();
    }
    m_view->setProperty("blockedEmailIds", blockedIds);
    setRemoteContentBlocked(!blockedIds.isEmpty());
    // Local files: the stored parts of these messages and nothing else.
    if (auto *access = qobject_cast<NetworkAccessManager *>(m_view->page()->networkAccessManager()))
        access->setMessageFiles(content.partFiles);

    if (!email.referencedEmailIds().isEmpty())
        showConversation(content);
    else
        showSingleMessage(email);
    collapseBlockquotes();
}

void MessageContentEditor::warmUp()
{
    for (int step = 0; warmUpStep(step); ++step) { }
}

bool MessageContentEditor::warmUpStep(int step)
{
    if (!m_view)
        return false;
    if (step == 0) {
        if (m_view->property("emailId").toInt() != 0)
            return false;
        Email sample;
        sample.setFromAddress(QStringLiteral("Sender <sender@example.org>"));
        sample.setSubject(QStringLiteral("Subject"));
        sample.setEmailText(QStringLiteral("Text\n> quoted"));
        appendMessageBlock(sample, false);
        appendMessageBlock(sample, true);
        collapseBlockquotes();
        return true;
    }
    // A message shown meanwhile ends the warm-up: it did the work.
    if (m_view->property("emailId").toInt() != 0)
        return false;
    // Laid out and painted at the view's size (or a small one while hidden).
    QWebPage *page = m_view->page();
    const QSize viewport = page->viewportSize();
    QImage image(viewport.expandedTo(QSize(200, 200)), QImage::Format_ARGB32_Premultiplied);
    page->setViewportSize(image.size());
    if (step == 1) {
        page->mainFrame()->documentElement().toPlainText(); // its text needs the layout, not the paint
        page->setViewportSize(viewport);
        return true;
    }
    QPainter painter(&image);
    page->mainFrame()->render(&painter);
    painter.end();
    page->setViewportSize(viewport);
    MessagePage::setViewContent(m_view, QString(), QUrl());
    return false;
}

void MessageContentEditor::setRemoteContentBlocked(bool blocked)
{
    auto *access = qobject_cast<NetworkAccessManager *>(m_view->page()->networkAccessManager());
    if (!access) {
        logger.warn(this) << "Failed to get Remote content access manager";
        return;
    }
    logger.debug(this) << (blocked ? "block remote content for current message"
                                   : "unblock remote content for current message");
    access->setRemoteContentBlocked(blocked);
}

void MessageContentEditor::appendToBody(const QString &html)
{
    QWebElement body = m_view->page()->mainFrame()->documentElement().findFirst(QStringLiteral("body"));
    body.appendInside(html);
}

void MessageContentEditor::showSingleMessage(const Email &email)
{
    appendToBody(bodyHtml(email));
}

QList<Email> MessageContentEditor::conversationMembers(const Email &email)
{
    QList<Email> members;
    QStringList seen;
    for (int id : email.referencedEmailIds()) {
        bool ok = false;
        // Its own members are not shown: its row only.
        const Email other = Manager::instance()->emailRow(id, &ok);
        if (!ok) {
            logger.error() << "Failed to read referenced email from DB. id =" << id;
            continue;
        }
        if (other.hdrMessageId() == email.hdrMessageId() || seen.contains(other.hdrMessageId()))
            continue;
        members << other;
        seen << other.hdrMessageId();
    }
    return members;
}

void MessageContentEditor::showConversation(const Content &content)
{
    // The head toggle is a link (no script runs in the page); see appendMessageBlock.
    for (const Email &other : content.members)
        appendMessageBlock(other, false);
    appendMessageBlock(content.email, true, content.addresses);
}

QString MessageContentEditor::headDateText(const Email &email)
{
    const QDateTime date = (email.sendingDate().isNull() ? email.receivedDate() : email.sendingDate()).toLocalTime();
    return messageDateText(date, MessageDateForm::Head);
}

void MessageContentEditor::appendMessageBlock(const Email &email, bool expanded, const QList<Address> &addresses)
{
    const QString id = QString::number(email.id());
    QString toRow, ccRow;
    if (expanded) {
        const QString to = joinedAddresses(addresses, Address::To);
        const QString cc = joinedAddresses(addresses, Address::Cc);
        if (!to.isEmpty())
            toRow = QString::fromLatin1(HeadRow).arg(QStringLiteral("To"), to.toHtmlEscaped());
        if (!cc.isEmpty())
            ccRow = QString::fromLatin1(HeadRow).arg(QStringLiteral("Cc"), cc.toHtmlEscaped());
    }
    const QString none = QStringLiteral("none");
    const QString block = QStringLiteral("block");
    QString head = QString::fromLatin1(HeadBlock).arg(id, QLatin1String(expanded ? ExpandedHead : CollapsedHead));
    head += QString::fromLatin1(HeadText).arg(
        expanded ? none : block, expanded ? QString() : summaryOf(email).toHtmlEscaped());
    head += QString::fromLatin1(HeadInfo).arg(
        expanded ? block : none, email.fromAddress().toHtmlEscaped(), toRow, ccRow);
    head += QString::fromLatin1(HeadDate).arg(headDateText(email).toHtmlEscaped());
    head += QLatin1String("</div>");
    if (!expanded)
        head = QString::fromLatin1(HeadLink).arg(id) + head + QLatin1String("</a>");

    const QString body = QString::fromLatin1(BodyBlock).arg(bodyHtml(email), id, expanded ? block : none);
    appendToBody(QLatin1String("<div>") + head + body + QLatin1String("</div>"));
}

QString MessageContentEditor::plainTextToHtml(const QString &text)
{
    QString html = text;
    html.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    html.replace(lineBreak, QStringLiteral("<br>"));
    static const QRegularExpression address(QStringLiteral(
        "((([A-Za-z]{3,9}:(?:\\/\\/)?)(?:[\\-;:&=\\+\\$,\\w]+@)?[A-Za-z0-9\\.\\-]+|(?:www\\.|[\\-;:&=\\+\\$,\\w]+@)[A-"
        "Za-z0-9\\.\\-]+)((?:\\/[\\+~%\\/\\.\\w\\-]*)?\\??(?:[\\-\\+=&;%@\\.\\w]*)#?(?:[\\.\\!\\/\\\\\\w]*))?)"));
    html.replace(address, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    return html;
}

QString MessageContentEditor::bodyHtml(const Email &email) const
{
    // Both forms pass the sanitiser: a plain-text body can name a scheme
    // ("javascript:", "click:") that the linking above turns into a link.
    if (!email.emailHtml().isEmpty())
        return HtmlSanitizer::sanitize(email.emailHtml());
    return HtmlSanitizer::sanitizeFragment(plainTextToHtml(email.emailText()));
}

void MessageContentEditor::collapseBlockquotes()
{
    // In each message body only the first quote goes behind a "..." button.
    QWebElement document = m_view->page()->mainFrame()->documentElement();
    QList<QWebElement> roots = document.findAll(QStringLiteral(".class2")).toList();
    if (roots.isEmpty())
        roots << document.findFirst(QStringLiteral("body"));
    int number = 0;
    for (QWebElement root : roots) {
        QWebElement quote = root.findFirst(QStringLiteral("blockquote"));
        if (quote.isNull())
            continue;
        const QString n = QString::number(number++);
        quote.encloseContentsWith(QString::fromLatin1(QuoteWrapper).arg(n));
        quote.prependInside(QString::fromLatin1(QuoteButton).arg(n));
    }
}

bool MessageContentEditor::handleToggleLink(QWebView *view, const QUrl &url)
{
    if (!view || url.scheme() != QLatin1String("click"))
        return false;
    const QString text = url.toString(QUrl::RemoveScheme);
    QWebElement document = view->page()->mainFrame()->documentElement();
    if (text.startsWith(QLatin1String(ToggleQuotePrefix))) {
        bool ok = false;
        const int n = text.mid(int(qstrlen(ToggleQuotePrefix))).toInt(&ok);
        if (ok) {
            QWebElement wrapper = document.findFirst(QStringLiteral("#toggle-quote-%1").arg(n));
            const bool hidden
                = wrapper.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle) == QLatin1String("none");
            setDisplay(wrapper, hidden ? QStringLiteral("block") : QStringLiteral("none"));
        }
        return true;
    }
    if (text.startsWith(QLatin1String(ToggleHeadPrefix))) {
        bool ok = false;
        const int id = text.mid(int(qstrlen(ToggleHeadPrefix))).toInt(&ok);
        if (ok) {
            QWebElement head = document.findFirst(QStringLiteral("#block-head%1").arg(id));
            QWebElement body = document.findFirst(QStringLiteral("#change%1").arg(id));
            if (!head.isNull() && !body.isNull()) {
                const bool collapsed
                    = body.styleProperty(QStringLiteral("display"), QWebElement::InlineStyle) == QLatin1String("none");
                setDisplay(body, collapsed ? QStringLiteral("block") : QStringLiteral("none"));
                head.setStyleProperty(
                    QStringLiteral("background-color"), QLatin1String(collapsed ? ExpandedHead : CollapsedHead));
                setDisplay(head.findFirst(QStringLiteral("#headText")),
                    collapsed ? QStringLiteral("none") : QStringLiteral("block"));
                setDisplay(head.findFirst(QStringLiteral("#headInfo")),
                    collapsed ? QStringLiteral("block") : QStringLiteral("none"));
            }
        }
        return true;
    }
    return false;
}

// WysiwygEditor: what happens to text coming into the page: pastes and
// addresses finished by Space or Return.
#include "WysiwygEditor.h"
#include "ui_WysiwygEditor.h"

#include "InlineImages.h"
#include "TempFolders.h"
#include "WysiwygEditor_p.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QUndoStack>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include <algorithm>

namespace {

// The picture sources named by the markup, as the page's attributes hold them.
QSet<QString> imageSourcesOf(const QString &html)
{
    static const QRegularExpression source(
        QStringLiteral("<img\\b[^>]*?\\ssrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QSet<QString> sources;
    QRegularExpressionMatchIterator it = source.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString value = match.captured(1) + match.captured(2) + match.captured(3);
        value.replace(QLatin1String("&amp;"), QLatin1String("&"));
        sources.insert(value);
    }
    return sources;
}

const QRegularExpression &webAddress()
{
    static const QRegularExpression re(
        QStringLiteral("(http|ftp|https):\\/\\/[\\w\\-_]+(\\.[\\w\\-_]+)+([\\w\\-\\.,@?^=%&amp;:/"
                       "~\\+#]*[\\w\\-\\@?^=%&amp;/~\\+#])?"));
    return re;
}

} // namespace

void WysiwygEditor::processClipboard()
{
    QWebSettings::clearMemoryCaches();
    const QMimeData *mimeData = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (mimeData && mimeData->hasHtml()) {
        copyPastedPictureData(mimeData);
        return;
    }
    const QString pasted = QApplication::clipboard()->text(QClipboard::Clipboard);
    QWebPage *page = ui->webView->page();
    page->triggerAction(QWebPage::Undo); // takes back the page's own paste
    if (pasted.isEmpty())
        return;

    // Plain text: shown literally, so its "&", "<" and ">" become entities
    // before the addresses in it become links.
    QString text = escapeHtmlText(pasted);
    int from = 0;
    while (true) {
        const QRegularExpressionMatch match = webAddress().match(text, from);
        if (!match.hasMatch())
            break;
        const QString address = match.captured(0);
        if (text.contains(QStringLiteral("href=\"") + address)) {
            from = match.capturedEnd();
            continue;
        }
        const QUrl url = userInputToUrl(address);
        if (!url.isValid()) {
            from = match.capturedEnd();
            continue;
        }
        const QString link = QStringLiteral("<a href='%1'>%1</a>").arg(url.toString());
        text.replace(match.capturedStart(), match.capturedLength(), link);
        from = match.capturedStart() + link.size();
    }

    QUndoStack *undo = page->undoStack();
    undo->beginMacro(QString());
    const bool blocked = page->blockSignals(true);
    text.replace(QRegularExpression(QStringLiteral("\n")), QStringLiteral("<br>"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    execCommand(QStringLiteral("insertHTML"), text);
    undo->endMacro();
    page->blockSignals(blocked);
}

void WysiwygEditor::copyPastedPictureData(const QMimeData *mimeData)
{
    if (!mimeData || !mimeData->hasHtml())
        return;
    // Pasted markup comes from another page (a received message's viewer,
    // say): a local source in it names a file of this machine, which the
    // composer treats like a quoted picture (mailed only when it is a part
    // of the message the window was opened on). What the clipboard carries
    // as picture data is the user's own picture: that is copied here, in
    // place of the one local picture the markup names. Markup naming several
    // comes with a rendering of the whole selection (or of one of them) as
    // its picture data, which is none of them: they stay as they are.
    const QSet<QString> pasted = imageSourcesOf(mimeData->html());
    const QString inlineDir = inlineTempDirPath();
    const auto isLocalPicture = [&inlineDir](const QString &src) {
        const QUrl url(src);
        if (url.scheme() == QLatin1String("data") || (!url.isLocalFile() && !url.isRelative()))
            return false; // not a file of this machine
        return inlineDir.isEmpty() || !src.contains(inlineDir); // else the composer's own copy
    };
    const bool onePicture = mimeData->hasImage() && std::count_if(pasted.cbegin(), pasted.cend(), isLocalPicture) == 1;
    QString copy;
    const QWebElementCollection images = ui->webView->page()->mainFrame()->findAllElements(QStringLiteral("img"));
    for (QWebElement image : images) {
        const QString src = image.attribute(QStringLiteral("src"));
        if (!pasted.contains(src) || pastedImagesSeen.contains(image))
            continue;
        pastedImagesSeen << image;
        if (!onePicture || !isLocalPicture(src))
            continue;
        if (copy.isEmpty()) {
            QBuffer data;
            data.open(QIODevice::ReadWrite);
            if (!qvariant_cast<QImage>(mimeData->imageData()).save(&data, "PNG"))
                continue;
            data.seek(0);
            copy = copyImageToTempDir(&data).toString();
            if (copy.isEmpty())
                continue;
        }
        image.setAttribute(QStringLiteral("src"), copy);
        if (!insertedImages.contains(copy))
            insertedImages << copy;
    }
}

void WysiwygEditor::processNewWord(int)
{
    QWebFrame *frame = ui->webView->page()->mainFrame();
    QWebElement body = frame->findFirstElement(QStringLiteral("body"));
    const int caret = body.evaluateJavaScript(QStringLiteral("function getTextCaretPos(node) {   var sel = "
                                                             "window.getSelection();   sel.extend(node, 0);   var "
                                                             "result = sel.toString().length;   "
                                                             "sel.collapseToEnd();   return result;} "
                                                             "getTextCaretPos(this);"))
                          .toInt();
    const QString before = body.toPlainText().left(caret);
    const QString lastWord = before.split(QRegularExpression(QStringLiteral("[\\s\\n]"))).last();
    const QRegularExpressionMatch match = webAddress().match(lastWord);
    if (!match.hasMatch())
        return;
    const QUrl url = userInputToUrl(match.captured(0));
    if (!url.isValid())
        return;

    // Only the address is replaced by the link; what stands around it in the
    // same word (brackets, quotes) stays where the user typed it.
    QWebPage *page = ui->webView->page();
    const int after = lastWord.size() - match.capturedEnd();
    for (int i = 0; i < after; ++i)
        page->triggerAction(QWebPage::MoveToPreviousChar);
    body.evaluateJavaScript(QStringLiteral("function removeUrl(count) {   var sel = window.getSelection();   for "
                                           "(i = 0; i < count; ++i)       sel.modify(\"extend\", \"backward\", "
                                           "\"character\");   sel.deleteFromDocument();} removeUrl(%1);")
                                .arg(match.capturedLength()));
    execCommand(QStringLiteral("createLink"), url.toString());
    page->triggerAction(QWebPage::MoveToNextChar);
    for (int i = 0; i < after; ++i)
        page->triggerAction(QWebPage::MoveToNextChar);
}

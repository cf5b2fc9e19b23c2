/*
 * Prints stored messages through an off-screen web view. A print request makes sure there is a
 * usable printer, lets the user confirm it in a dialog, then joins the readable messages into one
 * HTML document, loads it under the store's network rules and prints it once loading ends or times
 * out. The object owns its current printer, and the dialog, the document step and the printer
 * setup all work on that one pointer. Printing into a caller's printer skips the dialog and
 * borrows the pointer for the length of the call.
 */
#include "PrintManager.h"

#include "Address.h"
#include "Attachment.h"
#include "AttachmentFiles.h"
#include "DisplayTexts.h"
#include "Email.h"
#include "FileSuffix.h"
#include "HtmlSanitizer.h"
#include "Manager.h"
#include "MessagePage.h"
#include "NamedLogger.h"
#include "NetworkAccessManager.h"
#include "StartFolders.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QApplication>
#include <QEventLoop>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QWebFrame>
#include <QWebView>

static NamedLogger logger("PrintManager");

namespace {

// The result is at least 1, so the "No available printers" warning appears only with a counter set
// through setPrinterCount().
int systemPrinterCount()
{
    // The dialog always offers PDF output into a file.
    return QPrinterInfo::availablePrinters().size() + 1;
}

// This counter and the load timeout are process-wide: a change applies to every PrintManager.
PrintManager::PrinterCount printerCount = &systemPrinterCount;
int loadTimeout = 30000;

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

PrintManager::PrintManager(QObject *parent)
    : QObject(parent)
{
}

PrintManager::~PrintManager()
{
    delete m_printer;
}

void PrintManager::setPrinterCount(PrinterCount count)
{
    // Null restores the system counter, so the pointer can be called without a check.
    printerCount = count ? count : &systemPrinterCount;
}

void PrintManager::setLoadTimeout(int milliseconds)
{
    loadTimeout = milliseconds;
}

void PrintManager::printEmail(int emailId)
{
    // A valid printer is kept from one job to the next, along with the settings made on it.
    if (!m_printer || !m_printer->isValid())
        createPrinter();
    if (!runPrintDialog(m_printer))
        return;
    logger.trace(this) << "Print dialog accepted";
    // With an id of 0 or less the dialog still runs, but nothing is printed.
    if (emailId > 0)
        printMessages({ emailId });
}

void PrintManager::printEmails(const QList<int> &emailIds)
{
    if (!m_printer || !m_printer->isValid())
        createPrinter();
    if (!runPrintDialog(m_printer))
        return;
    logger.trace(this) << "Print dialog accepted";
    if (!emailIds.isEmpty())
        printMessages(emailIds);
}

bool PrintManager::printEmailsInto(QPrinter *printer, const QList<int> &emailIds)
{
    // The caller keeps ownership of its printer. The own one must be put back before returning, or
    // the destructor would delete the caller's object and leak ours.
    QPrinter *own = m_printer;
    m_printer = printer;
    const bool printed = printMessages(emailIds);
    m_printer = own;
    return printed;
}

void PrintManager::createPrinter()
{
    logger.trace(this) << "Creating new printer object";
    delete m_printer;
    m_printer = new QPrinter(QPrinter::ScreenResolution);
    m_printer->setPageSize(QPageSize(QSizeF(210, 297), QPageSize::Millimeter));
}

// Takes ownership of a valid printer. A null or invalid one is refused and leaves the current
// printer in place.
void PrintManager::setPrinter(QPrinter *printer)
{
    logger.trace(this) << "Set new printer";
    if (!printer || !printer->isValid()) {
        logger.error(this) << "Invalid printer";
        return;
    }
    // runPrintDialog() is usually handed m_printer itself; without this test it would be deleted
    // while still in use.
    if (printer != m_printer) {
        delete m_printer;
        m_printer = printer;
    }
}

bool PrintManager::runPrintDialog(QPrinter *printer)
{
    if (!printer || !printer->isValid()) {
        logger.error(this) << "Invalid printer";
        return false;
    }
    // Ownership passes here, before the dialog, so a cancelled dialog does not give the printer
    // back.
    setPrinter(printer);
    if (printerCount() <= 0) {
        UserPrompt::instance()->warning(QApplication::activeWindow(), tr("No available printers"),
            tr("No printers are installed. Please setup printer."));
        return false;
    }
    if (!UserPrompt::instance()->printDialog(printer, nullptr))
        return false;
    // Print to file: older dialogs name the file "FILE:", the current one
    // chooses PDF output with a file name of its own.
    if (printer->outputFileName().startsWith(QLatin1String("FILE:"))) {
        const QString pdf = QStringLiteral("pdf");
        const QString name = withSuffix(UserPrompt::instance()->saveFileName(nullptr, tr("Save message"),
                                            startPath(StartFolder::Downloads, withSuffix(m_defaultFileName, pdf)),
                                            tr("Portable Document Format (*.pdf)")),
            pdf);
        if (name.isEmpty()) {
            logger.error(this) << "Output file name is not specified. nothing will not be printed";
            return false;
        }
        // Replaces the "FILE:" placeholder, so the output goes to the chosen PDF file.
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(name);
        logger.trace(this) << "m_outFileName:" << name;
    } else if (printer->outputFormat() == QPrinter::PdfFormat && printer->outputFileName().isEmpty()) {
        logger.error(this) << "Output file name is not specified. nothing will not be printed";
        return false;
    }
    return true;
}

// An empty result means failure, and messageHtml() then drops the message. A successful header is
// never empty, as it starts with the From line.
QString PrintManager::header(int emailId)
{
    bool ok = false;
    const Email email = Manager::instance()->email(emailId, &ok);
    if (!ok) {
        logger.error(this) << "Can't read email with id:" << emailId;
        return QString();
    }
    const QList<Address> addresses = Manager::instance()->addressesList(emailId, &ok);
    if (!ok) {
        logger.error(this) << "Can't read addresses list for email with id:" << emailId;
        return QString();
    }
    QString to, cc, bcc;
    addressesToStringsExcept(addresses, to, cc, bcc, QString());
    // The values are escaped here because messageHtml() sanitizes only the body, not this header.
    QString text = QStringLiteral("<br><b>From: </b>") + escaped(email.fromAddress()) + QStringLiteral("<br>");
    if (email.sendingDate().isNull())
        text += QStringLiteral("<b>Received: </b>")
            + escaped(messageDateText(email.receivedDate().toLocalTime(), MessageDateForm::Full));
    else
        text += QStringLiteral("<b>Sent: </b>")
            + escaped(messageDateText(email.sendingDate().toLocalTime(), MessageDateForm::Full));
    text += QStringLiteral("<br><b>Subject: </b>") + escaped(email.subject());
    text += QStringLiteral("<br><b>To: </b>") + escaped(to);
    if (!cc.isEmpty())
        text += QStringLiteral("<br><b>Cc: </b>") + escaped(cc);
    if (!bcc.isEmpty())
        text += QStringLiteral("<br><b>Bcc: </b>") + escaped(bcc);
    return text + QStringLiteral("<br><br><hr width=\"100%\" size=\"1\" /><br>");
}

// One message's part of the document; empty when it cannot be read.
QString PrintManager::messageHtml(int emailId, bool *blocked)
{
    bool ok = false;
    const Email email = Manager::instance()->email(emailId, &ok);
    if (!ok) {
        logger.error(this) << "Can't read email with id:" << emailId;
        return QString();
    }
    // Only the success flag is used: a message whose inline images cannot be listed is left out of
    // the print.
    Manager::instance()->attachmentsList(emailId, Attachment::InlineImage, &ok);
    if (!ok) {
        logger.error(this) << "Can't retrieve inline attachments for email with id =" << emailId;
        return QString();
    }
    const QString head = header(emailId);
    if (head.isEmpty())
        return QString();
    const ApplicationSettings settings = Manager::instance()->applicationSettings(&ok);
    // Settings that cannot be read count as not allowing remote content. The flag is only ever
    // raised: if one of messages 4 and 7 is blocked, the shared page loads remote content for
    // neither.
    if (!(ok && settings.isRemoteContentAllowed()) && email.isRemoteContentBlocked())
        *blocked = true;
    // Inline images keep their paths relative to the file store, the page's
    // base: its network access serves them decrypted.
    QString body;
    // Plain text is escaped before its line breaks become tags, so "a", a newline and "<b>" give
    // "a<br>&lt;b&gt;".
    if (!email.emailHtml().isEmpty())
        body = HtmlSanitizer::sanitizeFragment(email.emailHtml());
    else
        body = email.emailText().toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return head + body;
}

bool PrintManager::printMessages(const QList<int> &emailIds)
{
    if (!m_printer || !m_printer->isValid()) {
        logger.error(this) << "Set valid printer before printing";
        return false;
    }
    bool blocked = false;
    QStringList parts;
    // Unreadable messages are skipped; the job fails only when none is left.
    for (int id : emailIds) {
        const QString part = messageHtml(id, &blocked);
        if (!part.isEmpty())
            parts << part;
    }
    if (parts.isEmpty())
        return false;

    QString html = QStringLiteral("<html><body>");
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        // Of three parts the first two force a page break and the last does not, which avoids an
        // empty page at the end. The placeholder is filled before the part is added, so a "%1" in
        // a message stays as it is.
        html += QStringLiteral("<div%1>").arg(last ? QString() : QStringLiteral(" style=\"page-break-after: always;\""))
            + parts.at(i) + QStringLiteral("</div>");
    }
    html += QStringLiteral("</body></html>");

    NetworkAccessManager access; // outlives the view and its page
    QWebView view;
    access.setRemoteContentBlocked(blocked);
    // The page loads the stored parts of the printed messages, no other file.
    access.setMessageFiles(storedPartFiles(emailIds));
    MessagePage *page = MessagePage::install(&view, &access);
    // Without the final slash, relative image paths would resolve against the parent folder:
    // "a/b.png" on base "/x/files" becomes "/x/a/b.png".
    QString files = Utils::filesDir();
    if (!files.endsWith(QLatin1Char('/')))
        files += QLatin1Char('/');
    // The page is printed once it has loaded what it may load.
    QEventLoop loop;
    connect(page, &QWebPage::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(loadTimeout, &loop, &QEventLoop::quit);
    bool finished = false;
    // The load can finish inside setContent(), before the loop runs, and a quit() then has no
    // effect. The flag skips the wait, which would otherwise last the whole timeout.
    connect(page, &QWebPage::loadFinished, &loop, [&finished] { finished = true; });
    page->setContent(html, QUrl::fromLocalFile(files));
    // User input is held back while waiting, so a click cannot start another job in the middle of
    // this one.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Reached after a timeout or a failed load too, so true means the document was sent to the
    // printer, not that all its images arrived.
    view.print(m_printer);
    return true;
}

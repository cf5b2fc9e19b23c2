#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QPrinter;
class QWebView;

// Prints stored messages on a printer the user chooses, or into a PDF file.
// All messages of one command become one document, a page break between
// them; each is a small header (From, Sent or Received, Subject, To, Cc,
// Bcc) above its body, laid out in an off-screen message page (no script,
// the message's remote-content block, stored images served decrypted) and
// printed once everything the page loads has arrived.
class PrintManager : public QObject
{
    Q_OBJECT

public:
    explicit PrintManager(QObject *parent = nullptr);
    ~PrintManager() override;

    void printEmail(int emailId);
    void printEmails(const QList<int> &emailIds);
    // Prints the messages into a printer the caller has set up (a PDF file,
    // say), without a dialog; false when none of them could be read.
    bool printEmailsInto(QPrinter *printer, const QList<int> &emailIds);

    // How many ways to print there are: the print queues, plus the PDF
    // output that the dialog offers on every desktop. Tests replace it.
    using PrinterCount = int (*)();
    static void setPrinterCount(PrinterCount count);
    // The longest wait for a page to load before it is printed as it is.
    static void setLoadTimeout(int milliseconds);

private:
    void createPrinter();
    void setPrinter(QPrinter *printer);
    bool runPrintDialog(QPrinter *printer);
    bool printMessages(const QList<int> &emailIds);
    QString messageHtml(int emailId, bool *blocked);
    QString header(int emailId);

    QPrinter *m_printer = nullptr;
    const QString m_defaultFileName = QStringLiteral("email");
};

/*
 * Collects a problem description and hands it with the queued files to a SendReport object, whose
 * finished signal decides what happens next. Page 0 of the stacked widget holds the text and page
 * 1 the busy indicator. Success closes the dialog, while failure returns to page 0 with the text
 * and the files ready for another Send.
 */
#include "SendReportDialog.h"
#include "ui_SendReportDialog.h"

#include "NamedLogger.h"
#include "NetworkTool.h"
#include "SendReport.h"
#include "UserPrompt.h"

#include <QCoreApplication>
#include <QMessageBox>

static NamedLogger logger("SendReportDialog");

namespace {
const char kVersion[] = "2.8.0.6b681372";
}

SendReportDialog::SendReportDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SendReportDialog)
    , m_report(new SendReport(this))
{
    ui->setupUi(this);
    m_sendButton = ui->leftButton;
    m_cancelButton = ui->rightButton;
    ui->progressBar->setText(tr("Sending report..."));
    m_sendButton->setText(tr("Send"));
    m_cancelButton->setText(tr("Cancel"));
    m_sendButton->setDefault(true);
    connect(m_sendButton, &QPushButton::clicked, this, &SendReportDialog::onSendButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &SendReportDialog::onCancelButtonClicked);
    connect(m_report, &SendReport::finished, this, &SendReportDialog::onSendReportFinished);
}

SendReportDialog::~SendReportDialog() = default;

void SendReportDialog::addFiles(const QString &folder, const QString &nameFilter, const QString &entryPrefix)
{
    // Kept here as well as in the report, because a failed send has to queue the same sources
    // again.
    m_fileSources.append({ folder, nameFilter, entryPrefix });
    m_report->addFiles(folder, nameFilter, entryPrefix);
}

void SendReportDialog::setAccounts(const QString &accounts)
{
    m_report->accounts = accounts;
}

void SendReportDialog::showEvent(QShowEvent *event)
{
    // A shown dialog starts afresh, undoing the busy page and the disabled button that an earlier
    // send left behind.
    ui->stackedWidget->setCurrentIndex(0);
    ui->plainTextEdit->clear();
    m_sendButton->setEnabled(true);
    QDialog::showEvent(event);
}

void SendReportDialog::onSendButtonClicked()
{
    logger.trace(this) << "onSendButtonClicked()";
    const QString text = ui->plainTextEdit->toPlainText();
    if (text.isEmpty()) {
        UserPrompt::instance()->information(this, tr("Message"), tr("Please describe your problems in detail"));
        return;
    }
    // Disabled before events are processed below, so a second click can't start another send.
    m_sendButton->setEnabled(false);
    ui->stackedWidget->setCurrentIndex(1);
    // Lets the busy page be painted before the work of sending begins.
    QCoreApplication::processEvents();
    m_report->applicationName = QCoreApplication::applicationName();
    // A name given through setPlatformName() wins; otherwise the system is asked. These fields are
    // filled in before send() is called.
    m_report->platformName = m_platformName.isEmpty() ? windowsPlatformName() : m_platformName;
    m_report->version = QString::fromLatin1(kVersion);
    m_report->send(text);
}

void SendReportDialog::onCancelButtonClicked()
{
    logger.trace(this) << "onCancelButtonClicked()";
    m_report->cancel();
    close();
}

void SendReportDialog::onSendReportFinished(bool failed)
{
    logger.trace(this) << "onSendReportFinished(bool)";
    if (failed) {
        // The typed text stays for another try: packing took the queued
        // files, so they are queued again for the next Send.
        for (const FileSource &source : qAsConst(m_fileSources))
            m_report->addFiles(source.folder, source.nameFilter, source.entryPrefix);
        // Switching the page directly, without a new show event, is what keeps the typed text.
        ui->stackedWidget->setCurrentIndex(0);
        m_sendButton->setEnabled(true);
        UserPrompt::instance()->messageBox(this, QMessageBox::Critical, tr("Error"),
            tr("Error sending report. Your message is kept: press Send to try again."), QMessageBox::Ok);
        return;
    }
    UserPrompt::instance()->information(this, tr("Thank you"), tr("Thank you for your feedback"));
    close();
}

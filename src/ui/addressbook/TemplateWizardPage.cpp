/*
 * Shows the invitation text and, on Finish, posts the invitations in batches. validatePage starts
 * the run and refuses to leave the page; the replies then drive it through inviteReplyFinished and
 * inviteReplyError, until finishRun sets m_sent and accepts the wizard. m_pendingReplies defines
 * the run: a reply not in it is ignored, and the run is complete when the last one is answered.
 * Failures queue in m_failedReplies and askRetry puts them to the user one at a time, where Retry
 * swaps in a new reply and any other answer abandons the run.
 */
#include "TemplateWizardPage.h"
#include "ui_TemplateWizardPage.h"

#include "DisplayTexts.h"
#include "InviteAddresses.h"
#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryRequest.h"
#include "ServiceConstants.h"
#include "UserPrompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QWizard>

using NorvaneMail::RegistryReply;

static NamedLogger logger("TemplateWizardPage");

namespace {

// A text for a log line with its control characters made visible.
QString printable(const QString &text)
{
    // A line feed becomes \x0a and DEL \x7f, so an address keeps to one line in the log and in the
    // message box.
    QString shown;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString applicationName()
{
    return QCoreApplication::applicationName();
}

} // namespace

TemplateWizardPage::TemplateWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::TemplateWizardPage>())
{
    m_ui->setupUi(this);
}

TemplateWizardPage::~TemplateWizardPage()
{
    // The replies have no parent: a run still going ends with the page.
    const QList<RegistryReply *> replies = m_pendingReplies;
    // Emptied before the aborts, so that a signal emitted during abort() finds its reply no longer
    // pending.
    m_pendingReplies.clear();
    for (RegistryReply *reply : replies) {
        reply->abort();
        delete reply;
    }
}

void TemplateWizardPage::processInviteEmails(QStringList emails)
{
    m_emails = emails;
}

void TemplateWizardPage::initializePage()
{
    const QString sender = field(QStringLiteral("from")).toString();
    // For "Ann Lee" the appeal for help names just "Ann"; a sender without a blank appears whole
    // in both places. One arg call fills in both values, so a "%2" inside the sender text is not
    // replaced.
    const int blank = sender.indexOf(QLatin1Char(' '));
    const QString firstWord = blank < 0 ? sender : sender.left(blank);
    const QString site = QLatin1String(ServiceConstants::kWebSiteUrl);
    const QString html
        = QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                         "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
                         "<title></title>\n</head>\n<body>\n")
        + tr("Hello, <br/> <br/><strong>%1</strong> has invited you to join them in using NorvaneMail's free secure "
             "email service so that all of your communications are private.    <br/> <br/>Privacy is an essential "
             "element of human liberty.  Help <strong>%2</strong> stop the snoops, spies and data miners and take "
             "back your privacy.  <br/> <br/>")
              .arg(sender, firstWord)
        + QStringLiteral("\n<p><a href=\"%1\">").arg(site) + tr("More Info") + QStringLiteral("</a></p>\n")
        + QStringLiteral("<p><a href=\"%1/quick-start\">").arg(site) + tr("Sign-Up Now") + QStringLiteral("</a></p>\n")
        + tr("The NorvaneMail Team <br/> <br/>Like us on ")
        + QStringLiteral("<a href=\"%1\">Facebook</a>").arg(QLatin1String(ServiceConstants::kFacebookPageUrl))
        + tr(" <br/>Follow us on ")
        + QStringLiteral("<a href=\"%1\">Twitter</a>").arg(QLatin1String(ServiceConstants::kTwitterPageUrl))
        + QStringLiteral(" <br/>\n</body>\n</html>\n");
    m_ui->emailTextBrowser->setHtml(html);
}

bool TemplateWizardPage::validatePage()
{
    // Finish only starts the run here; the page lets go once finishRun has set m_sent.
    if (m_sent)
        return true;
    sendInviteBatches();
    return false;
}

// ---- Sending

void TemplateWizardPage::sendInviteBatches()
{
    // The addresses come from stored contacts, which imports store as they
    // came: only whole addresses go into a request line.
    QStringList addresses;
    m_malformed.clear();
    for (const QString &email : qAsConst(m_emails)) {
        if (InviteAddresses::isAddress(email)) {
            addresses << email;
        } else {
            logger.warn() << "Not inviting a malformed address:" << printable(email);
            m_malformed << printable(email);
        }
    }
    // With no valid address the run ends before anything is posted; m_sent stays false, so Finish
    // can be pressed again.
    if (addresses.isEmpty()) {
        UserPrompt::instance()->warning(this, applicationName(),
            tr("No invite was sent: these addresses are not valid:") + QLatin1Char('\n')
                + m_malformed.join(QLatin1Char('\n')));
        return;
    }
    const QString from = InviteAddresses::senderValue(field(QStringLiteral("from")).toString());
    // Rounds up: if kBatchSize were 10, 21 addresses would give (21 + 9) / 10 = 3 batches, the
    // last with one address.
    const int batches = (int(addresses.size()) + kBatchSize - 1) / kBatchSize;

    // A dialog left from a cancelled run is used again, which is why the connection is unique:
    // canceled would otherwise call invitesCanceled twice.
    if (!m_progress)
        m_progress = new QProgressDialog(this);
    connect(m_progress, &QProgressDialog::canceled, this, &TemplateWizardPage::invitesCanceled, Qt::UniqueConnection);
    m_progress->setLabelText(tr("Sending invites, please wait a few seconds..."));
    // The value shown later is this maximum less the pending replies: with 3 batches and 1
    // pending, 2.
    m_progress->setMaximum(batches);
    m_progress->setValue(0);
    m_progress->setModal(true);
    m_progress->show();

    for (int first = 0; first < addresses.size(); first += kBatchSize) {
        QVariantMap fields;
        fields.insert(QStringLiteral("FROM"), from);
        const QStringList batch = addresses.mid(first, kBatchSize);
        fields.insert(QStringLiteral("TO"), batch);
        m_pendingReplies.append(post(RegistryRequest(RegistryRequest::SEND_BULK_INVITE, fields)));
    }
}

RegistryReply *TemplateWizardPage::post(const RegistryRequest &request)
{
    RegistryReply *reply = NorvaneMail::RegistryAccessManager::post(request, false);
    connect(reply, &RegistryReply::finished, this, &TemplateWizardPage::inviteReplyFinished);
    connect(reply, &RegistryReply::error, this, &TemplateWizardPage::inviteReplyError);
    return reply;
}

RegistryReply *TemplateWizardPage::pendingSender()
{
    auto *reply = qobject_cast<RegistryReply *>(sender());
    // Without a sending reply the slot cannot tell which batch is meant, so the whole run is given
    // up.
    if (!reply) {
        abandonRun();
        return nullptr;
    }
    // A reply of a run already cancelled gives null, and the slots then do nothing.
    return m_pendingReplies.contains(reply) ? reply : nullptr;
}

void TemplateWizardPage::inviteReplyFinished()
{
    RegistryReply *reply = pendingSender();
    if (!reply)
        return;
    // A reply that finished with a status other than Ok stays pending, so finishRun cannot come
    // before the user has decided about it.
    if (reply->status() != NorvaneMail::RegistryReplyStatus::Ok) {
        // The reply logged the directory's answer whole; the box shows one
        // bounded line of it.
        askRetry(reply, oneLineText(reply->response()));
        return;
    }
    m_pendingReplies.removeOne(reply);
    reply->deleteLater();
    if (m_pendingReplies.isEmpty()) {
        finishRun();
        return;
    }
    // A modal progress dialog handles events while its value changes: the
    // other replies may be handled in there.
    if (m_progress)
        m_progress->setValue(m_progress->maximum() - int(m_pendingReplies.size()));
}

void TemplateWizardPage::inviteReplyError()
{
    RegistryReply *reply = pendingSender();
    if (!reply)
        return;
    askRetry(reply, RegistryReply::statusText(reply->status()));
}

void TemplateWizardPage::askRetry(RegistryReply *reply, const QString &errorText)
{
    m_failedReplies.append({ reply, errorText });
    // Replies failing while a question is open wait for their turn.
    if (m_asking)
        return;
    m_asking = true;
    while (!m_failedReplies.isEmpty()) {
        const FailedReply failed = m_failedReplies.takeFirst();
        // An entry is stale when its reply was already replaced by a retry or the run was
        // cancelled meanwhile.
        if (!failed.reply || !m_pendingReplies.contains(failed.reply))
            continue;
        if (m_progress)
            m_progress->hide();
        QMessageBox box(
            QMessageBox::Question, applicationName(), tr("Invite failed"), QMessageBox::Retry | QMessageBox::Cancel);
        box.setInformativeText(tr("Invite wasn't sent. Do you want to repeat?"));
        box.setDetailedText(tr("Error text: ") + failed.errorText);
        const int answer = UserPrompt::instance()->exec(&box);
        // The run may have ended while the question was open.
        if (!failed.reply || !m_pendingReplies.contains(failed.reply))
            continue;
        if (answer != QMessageBox::Retry) {
            abandonRun();
            continue;
        }
        // The request is taken from the old reply before that one is let go. The new reply takes
        // its place in the list, so the number of pending batches, and with it the progress, stays
        // the same.
        RegistryReply *again = post(failed.reply->request());
        m_pendingReplies.removeOne(failed.reply);
        failed.reply->deleteLater();
        m_pendingReplies.append(again);
        if (m_progress)
            m_progress->show();
    }
    m_asking = false;
}

void TemplateWizardPage::abandonRun()
{
    m_failedReplies.clear();
    if (QProgressDialog *progress = m_progress) {
        m_progress = nullptr;
        // Closing a QProgressDialog emits canceled and so already runs invitesCanceled; the call
        // below serves a run without a dialog and otherwise finds nothing pending.
        progress->close();
        progress->deleteLater();
    }
    invitesCanceled();
    UserPrompt::instance()->warning(this, applicationName(), tr("An error occurred, please try again later"));
}

void TemplateWizardPage::finishRun()
{
    if (m_sent)
        return;
    if (m_progress)
        m_progress->close();
    if (m_malformed.isEmpty()) {
        UserPrompt::instance()->information(
            this, applicationName(), tr("Invitations have been sent to all checked addresses"));
    } else {
        // With 10 checked addresses and 2 malformed ones, 8 were sent, and the message says 8 of
        // 10.
        const int sent = int(m_emails.size() - m_malformed.size());
        UserPrompt::instance()->information(this, applicationName(),
            tr("Invites have been sent to %1 of the %2 checked emails. These addresses are not valid and were not "
               "invited:")
                    .arg(sent)
                    .arg(m_emails.size())
                + QLatin1Char('\n') + m_malformed.join(QLatin1Char('\n')));
    }
    // Set before accept(), which makes QWizard ask validatePage once more; with the flag still
    // false that would start the sending again.
    m_sent = true;
    if (QWizard *owner = wizard())
        owner->accept();
}

void TemplateWizardPage::invitesCanceled()
{
    // As in the destructor, the list is emptied before the aborts. The replies go by deleteLater
    // because this can run inside a slot called by one of them.
    const QList<RegistryReply *> replies = m_pendingReplies;
    m_pendingReplies.clear();
    for (RegistryReply *reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
}

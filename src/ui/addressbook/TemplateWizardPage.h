#pragma once

#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QWizardPage>

#include <memory>

namespace Ui {
class TemplateWizardPage;
}

namespace NorvaneMail {
class RegistryReply;
}

class RegistryRequest;

// Page 4 of the invitation wizard: previews the invitation as the recipients
// will read it and, on Finish, asks the registry to invite the confirmed
// addresses, 20 to a request, all requests at once. A failed request may be
// sent again or the run abandoned; the wizard closes once every request was
// accepted.
class TemplateWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    // Addresses in one registry request.
    static constexpr int kBatchSize = 20;

    explicit TemplateWizardPage(QWidget *parent = nullptr);
    ~TemplateWizardPage() override;

    void initializePage() override;
    bool validatePage() override;

    // The progress dialog of the current run (null before the first run and
    // after an abandoned one).
    QProgressDialog *progressDialog() const { return m_progress; }

public slots:
    void processInviteEmails(QStringList emails);
    void sendInviteBatches();
    void inviteReplyFinished();
    void inviteReplyError();
    void invitesCanceled();

private:
    struct FailedReply
    {
        QPointer<NorvaneMail::RegistryReply> reply;
        QString errorText;
    };

    NorvaneMail::RegistryReply *post(const RegistryRequest &request);
    // The reply whose signal is being handled when it belongs to the current
    // run; null otherwise, after abandoning the run when the sender is no reply.
    NorvaneMail::RegistryReply *pendingSender();
    void askRetry(NorvaneMail::RegistryReply *reply, const QString &errorText);
    void abandonRun();
    void finishRun();

    std::unique_ptr<Ui::TemplateWizardPage> m_ui;
    QStringList m_emails;
    QStringList m_malformed; // of the current run: not invited, shown with its result
    QPointer<QProgressDialog> m_progress;
    QList<NorvaneMail::RegistryReply *> m_pendingReplies;
    bool m_sent = false;
    // Failed requests waiting for their retry question, asked one at a time.
    QList<FailedReply> m_failedReplies;
    bool m_asking = false;
};

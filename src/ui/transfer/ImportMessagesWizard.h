#pragma once

#include "ConnectionSettings.h"

#include <QWizard>

#include <memory>

class ConnectionSettingsPage;
class EmailAddressPage;
class ImportFinishedPage;
class ImportProgressPage;
class IntroPage;
class MessagesImporterWorker;
class PreviewSettingsPage;
class QThread;

namespace Ui {
class ImportMessagesWizard;
}

// Copies the messages of another POP3 mailbox into one local account: the
// account, the mailbox's address, its POP3 settings (proposed from the
// address) and a preview, then MessagesImporterWorker on a thread of its own
// ("ImportMessagesThread"), its progress and its result.
class ImportMessagesWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId {
        Intro = 0,
        EmailAddress = 1,
        ConnectionSettingsId = 2,
        PreviewSettings = 3,
        ImportProgress = 4,
        ImportFinished = 5
    };

    explicit ImportMessagesWizard(QWidget *parent = nullptr);
    // Stops the import: the worker stores no further message and aborts its
    // POP3 session; the thread gets stopWaitMs to end. One still running then
    // (inside a store step) ends by itself and is deleted with its worker when
    // done; it is never terminated.
    ~ImportMessagesWizard() override;

    // Test seam: how long the destructor waits for the thread.
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

public slots:
    void slotCurrentPageChanged(int id);
    void slotProfileChanged(int profileId);
    void slotProgressChanged(int done, int total);
    void slotImportFinished(bool success);
    void confirmCancel();
    void slotWorkerError(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void startImportThread();
    void stopImportThread();
    bool askStopImporting();
    void setButtonEnabled(WizardButton which, bool enabled);

    std::unique_ptr<Ui::ImportMessagesWizard> m_ui;
    IntroPage *m_introPage = nullptr;
    EmailAddressPage *m_emailPage = nullptr;
    ConnectionSettingsPage *m_connectionPage = nullptr;
    PreviewSettingsPage *m_previewPage = nullptr;
    ImportProgressPage *m_progressPage = nullptr;
    ImportFinishedPage *m_finishedPage = nullptr;

    QThread *m_thread = nullptr;
    MessagesImporterWorker *m_worker = nullptr;
    int m_profileId = 0;
    ConnectionSettings m_settings;
    bool m_anyDownloaded = false;
    int m_stopWaitMs = 1000;
};

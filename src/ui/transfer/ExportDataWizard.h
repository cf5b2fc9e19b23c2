#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWizard>

#include <memory>

class ExporterWorker;
class ExportPageFinished;
class ExportPageProgress;
class ExportPageSelectAccount;
class ExportPageSelectArchive;
class ExportPageSelectContacts;
class ExportPageSelectDataTypes;
class ExportPageSelectMessages;
class QThread;
class QxtCsvModel;

namespace Ui {
class ExportDataWizard;
}

// Leads the user through exporting one account's messages and the contacts
// into an archive file, then runs ExporterWorker on a thread of its own
// ("ExportThread") and shows its progress and result.
class ExportDataWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId {
        AccountPage = 0,
        ArchivePage = 1,
        DataTypesPage = 2,
        MessagesPage = 3,
        ContactsPage = 4,
        ProgressPage = 5,
        FinishedPage = 6
    };

    explicit ExportDataWizard(QWidget *parent = nullptr);
    // Stops the worker before its next message and waits for its thread at
    // most stopWaitMs; a thread still running then ends by itself and is
    // deleted with its worker when it is done (it is never terminated).
    ~ExportDataWizard() override;

    // The account chosen at the start: the one the user works in.
    void setProfileId(int profileId);

    // Test seams: where the worker's temporary files go, and how long the
    // destructor waits for the thread.
    void setTempParent(const QString &folder) { m_tempParent = folder; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

private slots:
    void slotCurrentPageChanged(int id);
    void onAccountSelectionChanged(int profileId);
    void onDataTypeSelectionChanged(bool anythingChosen);
    void onExportFolderChanged(const QString &path);
    void slotWorkerError(const QString &text);
    void slotExportFinished(bool success);
    void confirmCancel();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void startExportThread();
    void stopExportThread();
    bool askStopExporting();
    void setButtonEnabled(WizardButton which, bool enabled);

    std::unique_ptr<Ui::ExportDataWizard> m_ui;
    ExportPageSelectAccount *m_accountPage = nullptr;
    ExportPageSelectArchive *m_archivePage = nullptr;
    ExportPageSelectDataTypes *m_dataTypesPage = nullptr;
    ExportPageSelectMessages *m_messagesPage = nullptr;
    ExportPageSelectContacts *m_contactsPage = nullptr;
    ExportPageProgress *m_progressPage = nullptr;
    ExportPageFinished *m_finishedPage = nullptr;

    int m_profileId = 0;
    QString m_archivePath;
    QPointer<QxtCsvModel> m_contactsModel;
    bool m_exportContacts = false;
    QStringList m_folders;
    QList<int> m_emailIds;
    QThread *m_thread = nullptr;
    ExporterWorker *m_worker = nullptr;
    bool m_nothingExported = false; // the worker found nothing chosen to export
    QString m_tempParent;
    int m_stopWaitMs = 1000;
};

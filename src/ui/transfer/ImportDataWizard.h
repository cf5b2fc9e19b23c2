#pragma once

#include <QPointer>
#include <QStringList>
#include <QWizard>

#include <memory>

class ImporterWorker;
class ImportPageFinished;
class ImportPageProgress;
class ImportPageSelectAccount;
class ImportPageSelectArchive;
class ImportPageSelectContacts;
class ImportPageSelectDataTypes;
class ImportPageUnzipProgress;
class QThread;
class QxtCsvModel;

namespace Ui {
class ImportDataWizard;
}

// Leads the user through importing an account-data archive into one
// account: extracts it, offers its folders and contacts, then runs
// ImporterWorker on a thread of its own ("ImportThread") and shows its
// progress and result.
class ImportDataWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId {
        AccountPage = 0,
        ArchivePage = 1,
        UnzipPage = 2,
        DataTypesPage = 3,
        ContactsPage = 4,
        ProgressPage = 5,
        FinishedPage = 6
    };

    explicit ImportDataWizard(QWidget *parent = nullptr);
    // Stops the worker and waits for its thread at most stopWaitMs; a thread
    // still running then ends by itself and is deleted with its worker when
    // done (it is never terminated). Removes every extraction folder of the
    // run (the worker's once it is done).
    ~ImportDataWizard() override;

    // Preselects the account that receives the data (the one the user
    // works in); the first account otherwise.
    void setProfileId(int profileId);

    // Test seams: where the extraction folders go, and how long the
    // destructor waits for the thread.
    void setTempParent(const QString &folder);
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

private slots:
    void slotCurrentPageChanged(int id);
    void onDataTypeSelectionChanged(bool anythingChosen);
    void onImportFolderChanged(const QString &path);
    void slotWorkerError(const QString &text);
    void slotImportFinished(bool success);
    void confirmCancel();

public slots:
    // Cancel, Escape and the window's close button all end here: each asks
    // first, unless the import has finished.
    void reject() override;

private:
    void startImportThread();
    // True when the thread ended within the wait.
    bool stopImportThread();
    void connectToMainWindow();
    bool askStopImporting();
    void setButtonEnabled(WizardButton which, bool enabled);

    std::unique_ptr<Ui::ImportDataWizard> m_ui;
    ImportPageSelectAccount *m_accountPage = nullptr;
    ImportPageSelectArchive *m_archivePage = nullptr;
    ImportPageUnzipProgress *m_unzipPage = nullptr;
    ImportPageSelectDataTypes *m_dataTypesPage = nullptr;
    ImportPageSelectContacts *m_contactsPage = nullptr;
    ImportPageProgress *m_progressPage = nullptr;
    ImportPageFinished *m_finishedPage = nullptr;

    int m_profileId = 0;
    QString m_archivePath;
    QString m_extractionDir;
    QPointer<QxtCsvModel> m_contactsModel;
    bool m_importContacts = false;
    QStringList m_folders;
    QThread *m_thread = nullptr;
    ImporterWorker *m_worker = nullptr;
    int m_previousId = -1;
    int m_stopWaitMs = 1000;
};

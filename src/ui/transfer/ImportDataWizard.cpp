#include "ImportDataWizard.h"
#include "ui_ImportDataWizard.h"

#include "ImportPageFinished.h"
#include "ImportPageProgress.h"
#include "ImportPageSelectAccount.h"
#include "ImportPageSelectArchive.h"
#include "ImportPageSelectContacts.h"
#include "ImportPageSelectDataTypes.h"
#include "ImportPageUnzipProgress.h"
#include "ImporterWorker.h"
#include "NamedLogger.h"
#include "QxtCsvModel.h"
#include "UserPrompt.h"

#include <QAbstractButton>
#include <QDir>
#include <QThread>

static NamedLogger logger("ImportDataWizard");

ImportDataWizard::ImportDataWizard(QWidget *parent)
    : QWizard(parent)
    , m_ui(std::make_unique<Ui::ImportDataWizard>())
{
    m_ui->setupUi(this);
    setWizardStyle(QWizard::NStyles);
    setModal(true);

    // Cancel goes through the question like every other way out.
    disconnect(button(QWizard::CancelButton), SIGNAL(clicked()), this, SLOT(reject()));
    connect(button(QWizard::CancelButton), &QAbstractButton::clicked, this, &ImportDataWizard::confirmCancel);

    m_accountPage = new ImportPageSelectAccount(this);
    m_archivePage = new ImportPageSelectArchive(this);
    m_unzipPage = new ImportPageUnzipProgress(this);
    m_dataTypesPage = new ImportPageSelectDataTypes(this);
    m_contactsPage = new ImportPageSelectContacts(this);
    m_progressPage = new ImportPageProgress(this);
    m_finishedPage = new ImportPageFinished(this);
    setPage(AccountPage, m_accountPage);
    setPage(ArchivePage, m_archivePage);
    setPage(UnzipPage, m_unzipPage);
    setPage(DataTypesPage, m_dataTypesPage);
    setPage(ContactsPage, m_contactsPage);
    setPage(ProgressPage, m_progressPage);
    setPage(FinishedPage, m_finishedPage);

    connect(this, &QWizard::currentIdChanged, this, &ImportDataWizard::slotCurrentPageChanged);
    connect(m_dataTypesPage, &ImportPageSelectDataTypes::selectionChanged, this,
        &ImportDataWizard::onDataTypeSelectionChanged);
    connect(
        m_archivePage, &ImportPageSelectArchive::archivePathChanged, this, &ImportDataWizard::onImportFolderChanged);
}

ImportDataWizard::~ImportDataWizard()
{
    if (m_worker)
        m_worker->stop();
    bool workerDone = true;
    if (m_thread)
        workerDone = stopImportThread();
    // The extracted files are messages in clear text: none outlives the
    // wizard. A worker still at work removes its own folder when it is done.
    const QStringList folders = m_unzipPage->extractionDirs();
    for (const QString &folder : folders) {
        if (!workerDone && folder == m_extractionDir)
            continue;
        QDir(folder).removeRecursively();
    }
}

void ImportDataWizard::setProfileId(int profileId)
{
    m_accountPage->selectProfile(profileId);
}

void ImportDataWizard::setTempParent(const QString &folder)
{
    m_unzipPage->setTempParent(folder);
}

void ImportDataWizard::setButtonEnabled(WizardButton which, bool enabled)
{
    if (QAbstractButton *b = button(which))
        b->setEnabled(enabled);
}

void ImportDataWizard::slotCurrentPageChanged(int id)
{
    logger.trace(this) << "Prev page id:   " << m_previousId;
    logger.trace(this) << "Current page id:" << id;
    const int previous = m_previousId;
    m_previousId = id;
    switch (id) {
    case ArchivePage:
        m_profileId = m_accountPage->selectedProfileId();
        setButtonEnabled(QWizard::NextButton, !m_archivePage->archivePath().isEmpty());
        break;
    case UnzipPage:
        if (previous == DataTypesPage) {
            // Back from the data types lands on the archive page.
            back();
            break;
        }
        m_archivePath = m_archivePage->archivePath();
        m_unzipPage->setArchivePath(m_archivePath);
        if (m_unzipPage->extract()) {
            next();
        } else {
            slotWorkerError(QStringLiteral("Failed to extract archive"));
            m_finishedPage->setResult(false);
            // The page leads straight to the result after a failure.
            next();
        }
        break;
    case DataTypesPage:
        m_extractionDir = m_unzipPage->extractionDir();
        m_dataTypesPage->setDataDir(m_extractionDir);
        break;
    case ContactsPage:
        m_importContacts = m_dataTypesPage->importContacts();
        m_folders = m_dataTypesPage->selectedFolders();
        m_contactsPage->loadContacts(m_extractionDir);
        break;
    case ProgressPage:
        m_importContacts = m_dataTypesPage->importContacts();
        m_folders = m_dataTypesPage->selectedFolders();
        m_contactsModel = m_contactsPage->model();
        setButtonEnabled(QWizard::BackButton, false);
        setButtonEnabled(QWizard::NextButton, false);
        startImportThread();
        break;
    case FinishedPage:
        setButtonEnabled(QWizard::BackButton, false);
        setButtonEnabled(QWizard::CancelButton, false);
        break;
    default:
        break;
    }
}

void ImportDataWizard::startImportThread()
{
    if (m_thread)
        return;
    m_worker = new ImporterWorker;
    m_worker->setProfileId(m_profileId);
    m_worker->setDataDir(m_extractionDir);
    m_worker->setContactsModel(m_contactsModel);
    m_worker->setImportContacts(m_importContacts);
    m_worker->setFolders(m_folders);

    m_thread = new QThread(this);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &ImporterWorker::startProcessing);
    connect(m_worker, &ImporterWorker::error, this, &ImportDataWizard::slotWorkerError);
    connect(m_worker, &ImporterWorker::progressChanged, m_progressPage, &ImportPageProgress::setProgress);
    connectToMainWindow();
    connect(m_worker, &ImporterWorker::importFinished, this, &ImportDataWizard::slotImportFinished);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    logger.debug(this) << "Starting ImportThread";
    m_thread->start(QThread::InheritPriority);
}

// The main window refreshes its folder tree and lists from these two; the
// connection is made by name, so this library does not depend on the
// window's.
void ImportDataWizard::connectToMainWindow()
{
    QWidget *window = parentWidget();
    if (!window || qstrcmp(window->metaObject()->className(), "MainWindow") != 0)
        return;
    const QMetaObject *meta = window->metaObject();
    if (meta->indexOfSlot("onCustomFolderCreatedImport(int,int)") >= 0)
        connect(m_worker, SIGNAL(customFolderCreated(int, int)), window, SLOT(onCustomFolderCreatedImport(int, int)));
    if (meta->indexOfSlot("onFolderImported(int,int,bool)") >= 0)
        connect(m_worker, SIGNAL(folderImported(int, int, bool)), window, SLOT(onFolderImported(int, int, bool)));
}

bool ImportDataWizard::stopImportThread()
{
    logger.debug(this) << "Stopping ImportThread";
    m_thread->quit();
    if (m_thread->wait(m_stopWaitMs)) {
        logger.debug(this) << "ImportThread stopped";
        return true;
    }
    // The worker is inside a store statement or a parse; ending the thread
    // there could leave the store's lock held or a message half stored. The
    // thread ends by itself after the current message: it no longer belongs
    // to the wizard and deletes itself and its worker then. The contacts
    // table the worker may still read goes with the thread.
    logger.warn(this) << "ImportThread still running; it ends after the current step";
    m_thread->setParent(nullptr);
    if (m_contactsModel)
        m_contactsModel->setParent(m_thread);
    const QString folder = m_extractionDir;
    connect(m_thread, &QThread::finished, m_thread, [folder]() { QDir(folder).removeRecursively(); });
    return false;
}

bool ImportDataWizard::askStopImporting()
{
    // Before the progress page nothing has been imported: there is nothing
    // to stop, only choices to leave.
    if (currentId() < ProgressPage)
        return UserPrompt::instance()->question(
            this, tr("Close Import"), tr("Nothing has been imported yet. Do you want to close this wizard?"));
    return UserPrompt::instance()->question(this, QStringLiteral("Stop importing"),
        tr("Importing is not completed. Are you sure you want to stop and close this wizard?"));
}

void ImportDataWizard::confirmCancel()
{
    reject();
}

void ImportDataWizard::reject()
{
    // QDialog's Escape and its close event reject too: one question for all.
    if (currentId() != FinishedPage && !askStopImporting())
        return;
    QWizard::reject();
}

void ImportDataWizard::onDataTypeSelectionChanged(bool anythingChosen)
{
    setButtonEnabled(QWizard::NextButton, anythingChosen);
}

void ImportDataWizard::onImportFolderChanged(const QString &path)
{
    setButtonEnabled(QWizard::NextButton, !path.isEmpty());
    raise();
    activateWindow();
}

void ImportDataWizard::slotWorkerError(const QString &text)
{
    logger.error(this) << text;
    m_finishedPage->setError(text);
}

void ImportDataWizard::slotImportFinished(bool success)
{
    logger.debug(this) << "Import finished with:" << success;
    m_finishedPage->setResult(success);
    next();
}

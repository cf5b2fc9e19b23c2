/*
 * Leads the user through the choice of account, archive, data types, messages and contacts, then
 * exports on a thread of its own. slotCurrentPageChanged() is the hub: on entering a page it takes
 * over the choices of earlier pages and hands them on, and entering the progress page starts the
 * worker. The worker's signals feed the progress and finished pages, and its end moves the wizard
 * on. Closing the wizard stops the worker, or lets its thread finish alone when that takes too
 * long.
 */
#include "ExportDataWizard.h"
#include "ui_ExportDataWizard.h"

#include "ExportPageFinished.h"
#include "ExportPageProgress.h"
#include "ExportPageSelectAccount.h"
#include "ExportPageSelectArchive.h"
#include "ExportPageSelectContacts.h"
#include "ExportPageSelectDataTypes.h"
#include "ExportPageSelectMessages.h"
#include "ExporterWorker.h"
#include "ImportExportUtils.h"
#include "NamedLogger.h"
#include "QxtCsvModel.h"
#include "UserPrompt.h"
#include "WorkerCreationHook.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QThread>

static NamedLogger logger("ExportDataWizard");

ExportDataWizard::ExportDataWizard(QWidget *parent)
    : QWizard(parent)
    , m_ui(std::make_unique<Ui::ExportDataWizard>())
{
    m_ui->setupUi(this);
    setWizardStyle(QWizard::NStyles);
    setModal(true);
    logger.debug(this) << "Creating ExportDataWizard";

    // Cancel asks first; the wizard's own connection would close at once.
    disconnect(button(QWizard::CancelButton), SIGNAL(clicked()), this, SLOT(reject()));
    connect(button(QWizard::CancelButton), &QAbstractButton::clicked, this, &ExportDataWizard::confirmCancel);

    m_accountPage = new ExportPageSelectAccount(this);
    m_archivePage = new ExportPageSelectArchive(this);
    m_dataTypesPage = new ExportPageSelectDataTypes(this);
    m_messagesPage = new ExportPageSelectMessages(this);
    m_contactsPage = new ExportPageSelectContacts(this);
    m_progressPage = new ExportPageProgress(this);
    m_finishedPage = new ExportPageFinished(this);
    setPage(AccountPage, m_accountPage);
    setPage(ArchivePage, m_archivePage);
    setPage(DataTypesPage, m_dataTypesPage);
    setPage(MessagesPage, m_messagesPage);
    setPage(ContactsPage, m_contactsPage);
    setPage(ProgressPage, m_progressPage);
    setPage(FinishedPage, m_finishedPage);

    connect(this, &QWizard::currentIdChanged, this, &ExportDataWizard::slotCurrentPageChanged);
    connect(m_accountPage, &ExportPageSelectAccount::currentAccountChanged, this,
        &ExportDataWizard::onAccountSelectionChanged);
    connect(m_dataTypesPage, &ExportPageSelectDataTypes::selectionChanged, this,
        &ExportDataWizard::onDataTypeSelectionChanged);
    connect(
        m_archivePage, &ExportPageSelectArchive::archivePathChanged, this, &ExportDataWizard::onExportFolderChanged);
    logger.debug(this) << "ExportDataWizard created";
}

ExportDataWizard::~ExportDataWizard()
{
    logger.debug(this) << "deleting ExportDataWizard";
    // The worker is told to stop before the thread is asked to quit: quit() takes effect only when
    // the running step returns to the thread's event loop, so a full export could outlast the
    // wait.
    if (m_worker)
        m_worker->forceStop();
    if (m_thread)
        stopExportThread();
    logger.debug(this) << "ExportDataWizard deleted";
}

void ExportDataWizard::setProfileId(int profileId)
{
    m_accountPage->selectProfile(profileId);
}

void ExportDataWizard::setButtonEnabled(WizardButton which, bool enabled)
{
    if (QAbstractButton *b = button(which))
        b->setEnabled(enabled);
}

void ExportDataWizard::onAccountSelectionChanged(int profileId)
{
    setButtonEnabled(QWizard::NextButton, true);
    if (profileId <= 0) {
        setButtonEnabled(QWizard::NextButton, false);
        return;
    }
    // The contacts check takes no account, so with contacts present Next stays on for any valid
    // account. Messages are looked up only when there are no contacts.
    if (ImportExportUtils::hasContacts() || ImportExportUtils::hasMessages(profileId))
        return;
    setButtonEnabled(QWizard::NextButton, false);
    UserPrompt::instance()->warning(
        this, QStringLiteral("No data to export"), QStringLiteral("There is no any data to export from this account."));
}

void ExportDataWizard::onExportFolderChanged(const QString &path)
{
    setButtonEnabled(QWizard::NextButton, !path.isEmpty());
    raise();
    activateWindow();
}

void ExportDataWizard::onDataTypeSelectionChanged(bool anythingChosen)
{
    setButtonEnabled(QWizard::NextButton, anythingChosen);
}

void ExportDataWizard::slotCurrentPageChanged(int id)
{
    switch (id) {
    case ArchivePage:
        // Choices are read on entering the following page rather than when they are made, so going
        // back and choosing differently is picked up on the way forward.
        m_profileId = m_accountPage->selectedProfileId();
        setButtonEnabled(QWizard::NextButton, !m_archivePage->archivePath().isEmpty());
        break;
    case DataTypesPage:
        m_archivePath = m_archivePage->archivePath();
        if (!m_dataTypesPage->loadAccount(m_profileId))
            setButtonEnabled(QWizard::NextButton, false);
        break;
    case MessagesPage:
        m_exportContacts = m_dataTypesPage->contactsSelected();
        m_folders = m_dataTypesPage->selectedFolders();
        m_messagesPage->setProfileId(m_profileId);
        m_messagesPage->setExportContacts(m_exportContacts);
        m_messagesPage->setFolders(m_folders);
        m_messagesPage->loadMessages();
        break;
    case ContactsPage:
        m_exportContacts = m_dataTypesPage->contactsSelected();
        m_folders = m_dataTypesPage->selectedFolders();
        m_contactsPage->loadContacts();
        break;
    case ProgressPage:
        // Read again here, so that the export does not depend on the messages or contacts page
        // having been visited.
        m_exportContacts = m_dataTypesPage->contactsSelected();
        m_folders = m_dataTypesPage->selectedFolders();
        // Without a folder no message is exported, whatever selection the messages page still
        // holds.
        m_emailIds = m_folders.isEmpty() ? QList<int>() : m_messagesPage->selectedEmailIds();
        logger.warn(this) << "Email ids:" << m_emailIds;
        m_contactsModel = m_contactsPage->model();
        // The user can neither go back nor skip ahead during the run; slotExportFinished() calls
        // next() itself, which does not need the button.
        setButtonEnabled(QWizard::BackButton, false);
        setButtonEnabled(QWizard::NextButton, false);
        startExportThread();
        break;
    case FinishedPage:
        setButtonEnabled(QWizard::BackButton, false);
        setButtonEnabled(QWizard::CancelButton, false);
        break;
    default:
        break;
    }
}

void ExportDataWizard::startExportThread()
{
    // Entering the page again while a thread is set must not start a second run.
    if (m_thread)
        return;
    // Created without a parent, because Qt does not move an object with a parent to another
    // thread. The settings below are made before the thread starts, so they need no locking.
    m_worker = new ExporterWorker;
    m_worker->setArchivePath(m_archivePath);
    m_worker->setContactsModel(m_contactsModel);
    m_worker->setExportContacts(m_exportContacts);
    m_worker->setEmailIds(m_emailIds);
    if (!m_tempParent.isEmpty())
        m_worker->setTempParent(m_tempParent);

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("ExportThread"));
    // Called while the worker is configured but still on this thread, before it can start
    // processing.
    WorkerCreationHook::notify(m_worker);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &ExporterWorker::startProcessing);
    // The worker lives on the export thread, so its signals to the wizard and the pages are queued
    // and handled on the window's thread.
    connect(m_worker, &ExporterWorker::error, this, &ExportDataWizard::slotWorkerError);
    connect(m_worker, &ExporterWorker::progressChanged, m_progressPage, &ExportPageProgress::setProgress);
    // Only noted here and read in slotExportFinished(), so the worker has to send this signal
    // before exportFinished.
    connect(m_worker, &ExporterWorker::nothingExported, this, [this] { m_nothingExported = true; });
    connect(m_worker, &ExporterWorker::exportFinished, this, &ExportDataWizard::slotExportFinished);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    // The worker is deleted as its thread winds up, while the thread object itself is deleted by
    // the event loop of the thread that created it.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    logger.debug(this) << "Starting ExportThread";
    m_thread->start(QThread::InheritPriority);
}

void ExportDataWizard::stopExportThread()
{
    logger.debug(this) << "Stopping ExportThread";
    m_thread->quit();
    // A false result means that the time limit passed with the thread still running.
    if (m_thread->wait(m_stopWaitMs)) {
        logger.debug(this) << "ExportThread stopped";
        return;
    }
    // The worker is inside a store statement, the packing or the copy; ending
    // the thread there could leave the store's lock held or a partial file.
    // The thread ends by itself after the run: it no longer belongs to the
    // wizard and deletes itself and its worker then. The contacts table the
    // worker may still read goes with the thread.
    logger.warn(this) << "ExportThread still running; it ends after the current step";
    // As a child it would be destroyed together with the wizard, and Qt aborts the program when a
    // running QThread is destroyed.
    m_thread->setParent(nullptr);
    // The destructor's body runs before the wizard's child pages are deleted, so a model owned by
    // one of them is moved out in time.
    if (m_contactsModel) {
        m_contactsModel->setParent(m_thread);
    }
}

bool ExportDataWizard::askStopExporting()
{
    // Before the progress page nothing has been written: there is nothing
    // to stop, only choices to leave.
    if (currentId() < ProgressPage)
        return UserPrompt::instance()->question(
            this, tr("Close Export"), tr("Nothing has been exported yet. Do you want to close this wizard?"));
    return UserPrompt::instance()->question(this, QStringLiteral("Stop exporting"),
        tr("Exporting is not completed. Are you sure you want to stop and close this wizard?"));
}

void ExportDataWizard::confirmCancel()
{
    if (askStopExporting())
        reject();
}

void ExportDataWizard::closeEvent(QCloseEvent *event)
{
    // On the finished page the window closes without a question; elsewhere a No keeps it open by
    // ignoring the event.
    if (currentId() == FinishedPage || askStopExporting()) {
        QWizard::closeEvent(event);
        return;
    }
    event->ignore();
}

void ExportDataWizard::slotWorkerError(const QString &text)
{
    logger.error(this) << "Exporter worker error:" << text;
    // An error alone does not turn the page: the text waits on the finished page until
    // exportFinished arrives.
    m_finishedPage->setError(text);
}

void ExportDataWizard::slotExportFinished(bool success)
{
    logger.debug(this) << "Export finished with:" << success;
    // The flag matters only after a success; a failed run is shown as failed even if nothing was
    // exported.
    if (success && m_nothingExported)
        m_finishedPage->setNothingExported();
    else
        m_finishedPage->setResult(success);
    // Comes last, so that the finished page already holds its result when it is shown.
    next();
}

/*
 * Runs a mailbox import from the first choice to the result. slotCurrentPageChanged() drives it:
 * it hands each page what the earlier ones gathered, collects the outcome in m_settings and starts
 * the worker's thread on the progress page. The worker's signals come back queued to this object's
 * slots, which fill the last two pages, and importFinished moves the wizard on. Cancel and the
 * close button ask first; the destructor stops the thread.
 */
#include "ImportMessagesWizard.h"
#include "ui_ImportMessagesWizard.h"

#include "ConnectionSettingsPage.h"
#include "EmailAddressPage.h"
#include "ImportFinishedPage.h"
#include "ImportProgressPage.h"
#include "IntroPage.h"
#include "MessagesImporterWorker.h"
#include "NamedLogger.h"
#include "PreviewSettingsPage.h"
#include "UserPrompt.h"
#include "WorkerCreationHook.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QThread>

static NamedLogger logger("ImportMessagesWizard");

ImportMessagesWizard::ImportMessagesWizard(QWidget *parent)
    : QWizard(parent)
    , m_ui(std::make_unique<Ui::ImportMessagesWizard>())
{
    m_ui->setupUi(this);
    setWizardStyle(QWizard::NStyles);
    setModal(true);

    m_introPage = new IntroPage(this);
    m_emailPage = new EmailAddressPage(this);
    m_connectionPage = new ConnectionSettingsPage(this);
    m_previewPage = new PreviewSettingsPage(this);
    m_progressPage = new ImportProgressPage(this);
    m_finishedPage = new ImportFinishedPage(this);
    setPage(Intro, m_introPage);
    setPage(EmailAddress, m_emailPage);
    setPage(ConnectionSettingsId, m_connectionPage);
    setPage(PreviewSettings, m_previewPage);
    setPage(ImportProgress, m_progressPage);
    setPage(ImportFinished, m_finishedPage);

    connect(this, &QWizard::currentIdChanged, this, &ImportMessagesWizard::slotCurrentPageChanged);
    // Cancel asks first; the wizard's own connection would close at once.
    disconnect(button(QWizard::CancelButton), SIGNAL(clicked()), this, SLOT(reject()));
    connect(button(QWizard::CancelButton), &QAbstractButton::clicked, this, &ImportMessagesWizard::confirmCancel);
    connect(m_introPage, &IntroPage::profileChanged, this, &ImportMessagesWizard::slotProfileChanged);
}

ImportMessagesWizard::~ImportMessagesWizard()
{
    // The thread is created on the progress page, so a wizard closed before that has nothing to
    // stop.
    if (m_thread)
        stopImportThread();
}

void ImportMessagesWizard::setButtonEnabled(WizardButton which, bool enabled)
{
    if (QAbstractButton *b = button(which))
        b->setEnabled(enabled);
}

void ImportMessagesWizard::slotCurrentPageChanged(int id)
{
    logger.debug(this) << "Current page id:" << id;
    switch (id) {
    case Intro:
        logger.debug(this) << "Select account to import from";
        break;
    case EmailAddress:
        logger.debug(this) << "Email address page";
        break;
    case ConnectionSettingsId:
        logger.debug(this) << "Fill connection settings page";
        m_connectionPage->setProfileId(m_profileId);
        m_connectionPage->setEmail(m_emailPage->email());
        m_settings.setProfileId(m_profileId);
        break;
    case PreviewSettings:
        logger.debug(this) << "Preview settings of importing page";
        // Replaces m_settings as a whole, the profile id set on the page before included. It is
        // read on entering the preview, so changes made after going back are picked up again; the
        // worker gets this copy.
        m_settings = m_connectionPage->settings();
        m_previewPage->setSettings(m_settings);
        break;
    case ImportProgress:
        logger.debug(this) << "Import progress page";
        // The worker receives its settings once, when it is created, so choices changed after
        // going back would not reach it.
        setButtonEnabled(QWizard::BackButton, false);
        startImportThread();
        break;
    case ImportFinished:
        logger.debug(this) << "Import finished";
        setButtonEnabled(QWizard::BackButton, false);
        setButtonEnabled(QWizard::CancelButton, false);
        break;
    default:
        break;
    }
}

void ImportMessagesWizard::slotProfileChanged(int profileId)
{
    logger.debug(this) << "Profile changed:" << profileId;
    m_profileId = profileId;
}

void ImportMessagesWizard::startImportThread()
{
    // One thread and one worker per wizard: entering the page again creates no second pair.
    if (!m_thread) {
        m_thread = new QThread(this);
        logger.debug(this) << "Create worker";
        // Has no parent, as moveToThread() refuses an object that has one; the finished connection
        // below frees it instead. The settings are handed over while the worker still belongs to
        // this thread and nothing runs yet.
        m_worker = new MessagesImporterWorker;
        m_worker->setConnectionSettings(m_settings);
        WorkerCreationHook::notify(m_worker);
        m_worker->moveToThread(m_thread);
        // The worker lives in the new thread by now, so startProcessing() runs there and not in
        // the GUI thread.
        connect(m_thread, &QThread::started, m_worker, &MessagesImporterWorker::startProcessing);
        connect(m_worker, &MessagesImporterWorker::error, this, &ImportMessagesWizard::slotWorkerError);
        connect(m_worker, &MessagesImporterWorker::progressChanged, this, &ImportMessagesWizard::slotProgressChanged);
        connect(m_worker, &MessagesImporterWorker::importFinished, this, &ImportMessagesWizard::slotImportFinished);
        // The QThread object belongs to the GUI thread and is deleted from its event loop. The
        // worker's deferred deletion is still carried out by its own ending thread.
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    }
    if (!m_thread->isRunning()) {
        logger.debug(this) << "Starting ImportMessagesThread";
        m_thread->start(QThread::InheritPriority);
    }
}

void ImportMessagesWizard::stopImportThread()
{
    logger.debug(this) << "Stopping ImportMessagesThread";
    // No further message is stored and the POP3 session is aborted; the
    // message being stored is finished in its transaction.
    m_worker->stop();
    // quit() ends only the event loop, which gets its turn after startProcessing() returns. That
    // is why stop() comes first, called directly and not as a queued call that would wait behind
    // the running import.
    m_thread->quit();
    // Blocks the calling thread for at most m_stopWaitMs, 1000 ms unless set otherwise.
    if (m_thread->wait(m_stopWaitMs)) {
        logger.debug(this) << "ImportMessagesThread stopped";
        return;
    }
    // Ending the thread here could leave the store's lock held or a message
    // half stored: it ends by itself after the current step and then deletes
    // itself and its worker.
    logger.warn(this) << "ImportMessagesThread still running; it ends after the current step";
    // As a child the thread object would be destroyed with the wizard, and Qt aborts the program
    // when a running QThread is destroyed.
    m_thread->setParent(nullptr);
}

// Returns true when the user agrees to leave. The test relies on page ids rising in page order: 0
// to 3 get the first question, 4 the second. On page 5 Cancel is disabled and closeEvent() does
// not ask.
bool ImportMessagesWizard::askStopImporting()
{
    // Before the progress page nothing has been imported: there is nothing
    // to stop, only choices to leave.
    if (currentId() < ImportProgress)
        return UserPrompt::instance()->question(
            this, tr("Close Import"), tr("Nothing has been imported yet. Do you want to close this wizard?"));
    return UserPrompt::instance()->question(this, QStringLiteral("Stop importing"),
        tr("Importing is not completed yet. Are you sure to stop and close this wizard?"));
}

void ImportMessagesWizard::confirmCancel()
{
    // reject() closes the dialog but leaves the thread alone; that is stopped when the wizard is
    // destroyed.
    if (askStopImporting())
        reject();
}

void ImportMessagesWizard::closeEvent(QCloseEvent *event)
{
    if (currentId() == ImportFinished || askStopImporting()) {
        QWizard::closeEvent(event);
        return;
    }
    // The user chose to stay: an ignored close event keeps the window open and the import running.
    event->ignore();
}

void ImportMessagesWizard::slotProgressChanged(int done, int total)
{
    m_progressPage->setProgress(done, total);
    // One report above zero is enough, and later ones do not clear the flag: 0 of 12 leaves it
    // false, 1 of 12 sets it.
    if (done > 0)
        m_anyDownloaded = true;
}

void ImportMessagesWizard::slotWorkerError(const QString &text)
{
    m_finishedPage->setError(text);
}

void ImportMessagesWizard::slotImportFinished(bool success)
{
    // Progress signals the worker sent earlier are delivered before this one, so m_anyDownloaded
    // is up to date here. The wizard moves on after a failure as well.
    m_finishedPage->setResult(success, m_anyDownloaded);
    next();
}

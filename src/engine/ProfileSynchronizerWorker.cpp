/*
 * Each timer tick reads the active profiles and requests names for the service's accounts; a reply
 * arrives later as a signal handled by updateProfileName. That handler reads the profile again,
 * and saves and posts it only when a name differs. The one-shot timer and the repeating one share
 * the tick handler.
 */
#include "ProfileSynchronizerWorker.h"

#include "DbManager.h"
#include "EventBus.h"
#include "NamedLogger.h"
#include "ProfileUpdatedEvent.h"
#include "RegistryManager.h"
#include "Utils.h"

#include <QTimer>

static NamedLogger logger("ProfileSinchronizerWorker");

ProfileSynchronizerWorker::ProfileSynchronizerWorker()
    : m_timer(new QTimer)
    , m_firstRun(new QTimer(this))
    , m_db(new DbManager)
    , m_registry(new RegistryManager(this))
{
    m_db->useWorkerPageCache();
    connect(
        m_registry, &RegistryManager::requestAccountNameFinished, this, &ProfileSynchronizerWorker::updateProfileName);
    connect(m_timer, &QTimer::timeout, this, &ProfileSynchronizerWorker::onTimerEvent);
    m_firstRun->setSingleShot(true);
    connect(m_firstRun, &QTimer::timeout, this, &ProfileSynchronizerWorker::onTimerEvent);
    m_firstRun->start(kFirstRunDelayMs);
}

// m_timer and m_db are made without a parent, so they are deleted here; m_firstRun and m_registry
// are children and go with the QObject base.
ProfileSynchronizerWorker::~ProfileSynchronizerWorker()
{
    m_timer->stop();
    delete m_timer;
    delete m_db;
}

void ProfileSynchronizerWorker::setFirstRunDelay(int ms)
{
    // Restarts the one-shot timer, so even a first run that has already fired comes again.
    m_firstRun->start(ms);
}

int ProfileSynchronizerWorker::firstRunDelay() const
{
    return m_firstRun->interval();
}

void ProfileSynchronizerWorker::start()
{
    m_timer->start(m_interval);
}

void ProfileSynchronizerWorker::stop()
{
    m_timer->stop();
}

void ProfileSynchronizerWorker::onTimerEvent()
{
    bool ok = false;
    const QList<Profile> profiles = m_db->activeProfilesList(&ok);
    // A failed read drops this round; a later tick reads the list again.
    if (!ok) {
        logger.error(this) << "Cannot get active profiles list from db";
        return;
    }
    for (const Profile &profile : profiles) {
        if (Utils::isNorvaneAccount(profile.email()))
            m_registry->requestAccountName(profile.email());
    }
}

void ProfileSynchronizerWorker::updateProfileName(
    const QString &firstName, const QString &lastName, const QString &email)
{
    bool ok = false;
    Profile profile = m_db->profileByEmail(email, &ok);
    if (!ok) {
        logger.error(this) << "Cannot get profile by email: " << email;
        return;
    }
    // The account may have gone between request and reply.
    if (!profile.isValid()) {
        logger.debug(this) << "No account any more for" << email;
        return;
    }
    // Only the names the reply carries are taken: a null text stands for a
    // name the registry did not send or that could not be read.
    const QString first = firstName.isNull() ? profile.firstName() : firstName;
    const QString last = lastName.isNull() ? profile.lastName() : lastName;
    // With Ann Lee stored, a reply of null and "Ray" saves Ann Ray; null and "Lee" returns here.
    if (profile.firstName() == first && profile.lastName() == last)
        return;
    profile.setFirstName(first);
    profile.setLastName(last);
    m_db->editProfile(profile);
    EventBus::instance()->postEvent(ProfileUpdatedEvent(profile));
}

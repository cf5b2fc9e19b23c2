/*
 * Holds two tables of HomeBridge certificates, one by profile id and one by lower-cased address,
 * both guarded by a single mutex. Lookups return a copy, so the lock is never held while a caller
 * uses the result. pin() joins the first table to a session before it starts.
 */
#include "HomeBridgeCertificates.h"

#include "NamedLogger.h"
#include "Profile.h"
#include "ProtocolManager.h"

#include <QMutexLocker>

static NamedLogger logger("HomeBridgeCertificates");

HomeBridgeCertificates *HomeBridgeCertificates::instance()
{
    // Made once, thread-safely, and kept for the life of the process.
    static HomeBridgeCertificates certificates;
    return &certificates;
}

void HomeBridgeCertificates::insert(int profileId, const QSslCertificate &certificate)
{
    QMutexLocker locker(&m_mutex);
    m_certificates.insert(profileId, certificate);
}

void HomeBridgeCertificates::remove(int profileId)
{
    QMutexLocker locker(&m_mutex);
    m_certificates.remove(profileId);
}

void HomeBridgeCertificates::clear()
{
    QMutexLocker locker(&m_mutex);
    // Both tables are emptied under one lock, so no reader finds one cleared and the other still
    // filled.
    m_certificates.clear();
    m_byAddress.clear();
}

QSslCertificate HomeBridgeCertificates::certificate(int profileId) const
{
    QMutexLocker locker(&m_mutex);
    return m_certificates.value(profileId);
}

// Addresses compare in any case, as the registry looks them up.
void HomeBridgeCertificates::insertForAddress(const QString &email, const QSslCertificate &certificate)
{
    QMutexLocker locker(&m_mutex);
    m_byAddress.insert(email.toLower(), certificate);
}

void HomeBridgeCertificates::removeForAddress(const QString &email)
{
    QMutexLocker locker(&m_mutex);
    m_byAddress.remove(email.toLower());
}

QSslCertificate HomeBridgeCertificates::certificateForAddress(const QString &email) const
{
    QMutexLocker locker(&m_mutex);
    return m_byAddress.value(email.toLower());
}

bool HomeBridgeCertificates::pin(ProtocolManager *session, const Profile &profile, const char *caller) const
{
    if (!profile.isNorvaneMail())
        return true;
    // certificate() takes the mutex itself; it is not recursive, so holding it here would
    // deadlock.
    const QSslCertificate pinned = certificate(profile.id());
    if (pinned.isNull()) {
        logger.warn() << caller << "no HomeBridge certificate for profile" << QString::number(profile.id())
                      << "; no session is started";
        return false;
    }
    // With a null session the call only tells whether a session may be started.
    if (session)
        session->setPeerCertificate(pinned);
    return true;
}

#pragma once

#include <QHash>
#include <QMutex>
#include <QSslCertificate>

class ProtocolManager;
class Profile;

// The certificate of each service account's HomeBridge, by account id. The
// engine fills it from the account's HomeBridge record; every mail session of
// a service account accepts exactly that certificate, and without one no
// session of that account is started. Safe to use from any thread.
class HomeBridgeCertificates
{
public:
    static HomeBridgeCertificates *instance();

    void insert(int profileId, const QSslCertificate &certificate);
    void remove(int profileId);
    void clear();
    // Null when the account has none.
    QSslCertificate certificate(int profileId) const;

    // The certificate of the HomeBridge found for an address that is no
    // account yet (the checks of a service account being added), by address.
    void insertForAddress(const QString &email, const QSslCertificate &certificate);
    void removeForAddress(const QString &email);
    // Null when none was found for the address.
    QSslCertificate certificateForAddress(const QString &email) const;

    // Pins a session of a service account to its HomeBridge's certificate.
    // True for any other account (left to the usual CA check); false, with a
    // log line naming the caller, for a service account without a certificate.
    bool pin(ProtocolManager *session, const Profile &profile, const char *caller) const;

private:
    HomeBridgeCertificates() = default;

    mutable QMutex m_mutex;
    QHash<int, QSslCertificate> m_certificates;
    QHash<QString, QSslCertificate> m_byAddress;
};

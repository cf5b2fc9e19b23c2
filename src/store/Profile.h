/*
 * Describes one mail account and the classes its address can fall into. The class is kept as a
 * plain int, and the two predicates compare it with one AccountType value each, so at most one of
 * them is true for an account.
 */
#pragma once

#include "DbEntity.h"

#include <QMetaType>
#include <QString>

// The registry's classification of an account's address (Profile::type).
enum AccountType {
    // Equals the initial value of Profile::m_type, so a new profile counts as not classified.
    NotClassifiedAccount = 0,
    UnregisteredServiceAccount = 1, // an unregistered address of the service's own domain
    ExternalAccount = 2,
    RegisteredAccount = 3, // registered, HomeBridge not of device type "pro"
    ProAccount = 4,
    SentrelAccount = 5 // "pro" with the HIPAA flag
};

// One mail account (table profile).
class Profile : public DbEntity
{
public:
    Profile();

    QString profileName() const { return m_profileName; }
    void setProfileName(const QString &profileName) { m_profileName = profileName; }
    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &firstName) { m_firstName = firstName; }
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &lastName) { m_lastName = lastName; }
    QString email() const { return m_email; }
    void setEmail(const QString &email) { m_email = email; }
    bool isNorvaneMail() const { return m_isNorvaneMail; }
    void setIsNorvaneMail(bool isNorvaneMail) { m_isNorvaneMail = isNorvaneMail; }
    bool isActiveProfile() const { return m_isActiveProfile; }
    void setIsActiveProfile(bool isActiveProfile) { m_isActiveProfile = isActiveProfile; }
    int signatureIdNewMessages() const { return m_signatureIdNewMessages; }
    void setSignatureIdNewMessages(int signatureIdNewMessages) { m_signatureIdNewMessages = signatureIdNewMessages; }
    int signatureIdRepliesForwards() const { return m_signatureIdRepliesForwards; }
    void setSignatureIdRepliesForwards(int signatureIdRepliesForwards)
    {
        m_signatureIdRepliesForwards = signatureIdRepliesForwards;
    }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

    // True for type 4 only: a Sentrel account (5) gives false here, so code meant for both must
    // ask both predicates.
    bool isProAccount() const;
    bool isSentrelAccount() const;

private:
    QString m_profileName;
    QString m_firstName;
    QString m_lastName;
    QString m_email;
    bool m_isNorvaneMail = false;
    // A new profile starts active, unlike the other flag, which starts false.
    bool m_isActiveProfile = true;
    int m_signatureIdNewMessages = 0;
    int m_signatureIdRepliesForwards = 0;
    int m_type = 0;
};

// Lets a Profile travel inside a QVariant; it must follow the complete class and needs its public
// default constructor.
Q_DECLARE_METATYPE(Profile)

/*
 * Answers the message builder's questions from the store: session keys by email id, and whether a
 * sending account is of the Sentrel type. Without a store connection, keys read as empty, writing
 * a key fails and the account type stays unknown.
 */
#include "StoreBuildEnvironment.h"

#include "DbManager.h"
#include "NamedLogger.h"
#include "Profile.h"
#include "Utils.h"

static NamedLogger logger("MimeMessage");

StoreBuildEnvironment::StoreBuildEnvironment(DbManager *db, AccountTypeQuery accountType)
    : m_db(db)
    , m_accountType(std::move(accountType))
{
}

QByteArray StoreBuildEnvironment::emailKey(int emailId)
{
    return m_db ? m_db->emailKey(emailId) : QByteArray();
}

bool StoreBuildEnvironment::setEmailKey(int emailId, const QByteArray &keyHex)
{
    return m_db && m_db->setEmailKey(emailId, keyHex);
}

bool StoreBuildEnvironment::isSentrelAccount(int accountId, const QString &address, bool *ok)
{
    // Starts as "not established", so both early returns below leave it so. The returned false
    // alone is ambiguous; only with ok set does it mean another account type.
    Utils::setOk(ok, false);
    bool read = false;
    const Profile profile = m_db ? m_db->profile(accountId, &read) : Profile();
    if (!read || !profile.isValid()) {
        logger.error() << "The sending account" << accountId << "cannot be read; its account type is not known";
        return false;
    }
    int type = profile.type();
    // An account stored before its type was known: the registry's answer
    // stands in, but a failed question never counts as "not type 5".
    if (type == NotClassifiedAccount && m_accountType)
        type = m_accountType(address);
    // Reached with the type still unclassified when no query was given or the query returned 0 as
    // well.
    if (type == NotClassifiedAccount) {
        logger.error() << "The account type of" << address << "is not known";
        return false;
    }
    Utils::setOk(ok, true);
    return type == SentrelAccount;
}

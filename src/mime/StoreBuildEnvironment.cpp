#include "StoreBuildEnvironment.h"

#include "DbManager.h"

StoreBuildEnvironment::StoreBuildEnvironment(DbManager *db, AccountCheck isSentrelAccount)
    : m_db(db)
    , m_isSentrelAccount(std::move(isSentrelAccount))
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

bool StoreBuildEnvironment::isSentrelAccount(const QString &address)
{
    return m_isSentrelAccount && m_isSentrelAccount(address);
}

// The recipients' public keys of outgoing messages (download records: DownloadRecords).

#include "DbManager.h"

#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QSqlRecord>

// Inserts, lists and deletes rows of public_key, each of which ties one PEM key to a message
// through email_id. Inserting and deleting hold a WriteTurn until the method returns, while
// listing takes none. Success comes back as the return value, or through ok where the return value
// is the list itself.
static NamedLogger logger("DbManager");

namespace {

// A column missing from the result gives an invalid QVariant, which toInt() then turns into 0 and
// toByteArray() into an empty array.
QVariant columnValue(const QSqlQuery &query, const QSqlRecord &record, const char *name)
{
    const int position = record.indexOf(QLatin1String(name));
    return position < 0 ? QVariant() : query.value(position);
}

} // namespace

bool DbManager::addPublicKey(PublicKey *publicKey)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, QStringLiteral("INSERT INTO public_key(email_id, key_pem) VALUES (:email_id, :key_pem)"),
            Q_FUNC_INFO)) {
        // Clears any earlier id, so a failed prepare does not leave the caller's object looking
        // stored.
        publicKey->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":email_id"), publicKey->emailId());
    query.bindValue(QStringLiteral(":key_pem"), publicKey->keyPem());
    return execInsert(query, publicKey, Q_FUNC_INFO);
}

QList<PublicKey> DbManager::publicKeyList(int emailId, bool *ok)
{
    QList<PublicKey> keys;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result
        = runStatement(query, QStringLiteral("SELECT id, email_id, key_pem FROM public_key WHERE email_id = :email_id"),
            { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
    // An empty list alone cannot tell a failed read from a message without keys; ok can.
    Utils::setOk(ok, result);
    if (!result)
        return keys;
    const QSqlRecord record = query.record();
    while (query.next()) {
        PublicKey key;
        key.setId(columnValue(query, record, "id").toInt());
        key.setEmailId(idOrZero(columnValue(query, record, "email_id")));
        key.setKeyPem(columnValue(query, record, "key_pem").toByteArray());
        keys.append(key);
    }
    return keys;
}

// Takes the message's id, not a key's: all key rows of that message go in one statement.
bool DbManager::removePublicKey(int emailId)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, QStringLiteral("DELETE FROM public_key WHERE email_id = :email_id"),
        { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
}

bool DbManager::removeRecipientByProfileId(int profileId)
{
    logger.trace() << QLatin1String(Q_FUNC_INFO) << "Start Removing Recipients for profile with id =" << profileId;
    return true;
}

// Changes that first read a list of messages and then change or remove them:
// removing every message of an account, and deleting or marking read a whole
// standard folder in conversation view; and which stored files of removed
// rows other messages still use.

#include "DbManager.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSqlQuery>

static NamedLogger logger("DbManager");

bool DbManager::setEmailsDeletedStateOfFolderStandartGrouped(int profileId, int type, bool isDeleted)
{
    // One hold of the lock from reading the rows to changing them.
    QMutexLocker locker(storeLock());
    bool listed = false;
    const QList<Email> rows = emailsListByTypeGrouped(profileId, EmailType(type), &listed);
    if (!listed)
        return false;
    QList<int> ids;
    for (const Email &email : rows) {
        ids.append(email.id());
        ids.append(email.referencedEmailIds());
    }
    QSqlQuery query(m_db);
    return runStatement(query,
        QStringLiteral("UPDATE email SET is_deleted = :is_deleted WHERE profile_id = :profile_id AND "
                       "custom_folder_id IS NULL AND (id in (%1) OR type = :type AND hdr_message_id is null) AND "
                       "is_spam = 0")
            .arg(FileUtils::joinIds(ids)),
        { { QStringLiteral(":type"), type }, { QStringLiteral(":is_deleted"), isDeleted },
            { QStringLiteral(":profile_id"), profileId } },
        Q_FUNC_INFO);
}

bool DbManager::setEmailsReadStateOfFolderStandartGrouped(int profileId, int type, bool isRead)
{
    QMutexLocker locker(storeLock());
    // After a failed read the text is empty and only the messages without a
    // Message-ID change.
    const QString ids = groupedEmailIdsStringByType2(profileId, type, nullptr);
    QSqlQuery query(m_db);
    return runStatement(query,
        QStringLiteral("UPDATE email SET is_read = :is_read WHERE profile_id = :profile_id AND (id in (%1) OR "
                       "type = :type AND hdr_message_id is null) AND custom_folder_id IS NULL AND is_spam = 0 AND "
                       "is_deleted = 0")
            .arg(ids),
        { { QStringLiteral(":type"), type }, { QStringLiteral(":is_read"), isRead },
            { QStringLiteral(":profile_id"), profileId } },
        Q_FUNC_INFO);
}

bool DbManager::removeEmailByProfileId(int profileId)
{
    QMutexLocker locker(storeLock());
    logger.trace() << Q_FUNC_INFO << "Start Removing Emails from profile with id =" << profileId;
    bool listed = false;
    const QList<Email> emails = emailsList(profileId, &listed);
    if (!listed) {
        logger.error() << Q_FUNC_INFO << "Failed to retrieve emails list from DB";
        return false;
    }
    // Every message is tried; the account counts as cleared only when every
    // deletion succeeded.
    bool result = true;
    for (const Email &email : emails) {
        if (removeEmailById(email.id())) {
            logger.trace() << Q_FUNC_INFO << "Removed email id = " << email.id();
        } else {
            logger.error() << Q_FUNC_INFO << "Failed to remove email with id =" << email.id();
            result = false;
        }
    }
    return result;
}

QSet<QString> DbManager::filesUsedElsewhere(const QList<Attachment> &attachments, bool *ok)
{
    // The rows store the file's name; a row is read back with its fan-out
    // folders (fullFilePath).
    QSet<int> given;
    QStringList names;
    for (const Attachment &attachment : attachments) {
        given.insert(attachment.id());
        const QString name = storedFileName(attachment.relativeFilePath());
        if (!names.contains(name))
            names << name;
    }
    // Bound names per statement, well within SQLite's 999 bound values.
    const int batch = 500;
    QSet<QString> used;
    QMutexLocker locker(storeLock());
    for (int from = 0; from < names.size(); from += batch) {
        const QStringList part = names.mid(from, batch);
        QStringList marks;
        for (int i = 0; i < part.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!prepareQuery(query,
                QStringLiteral("SELECT attachment.id, attachment.relative_file_path FROM attachment JOIN email ON "
                               "email.id = attachment.email_id WHERE email.is_completely_removed = 0 AND "
                               "attachment.relative_file_path IN (%1)")
                    .arg(marks.join(QLatin1Char(','))),
                Q_FUNC_INFO)) {
            Utils::setOk(ok, false);
            return {};
        }
        for (const QString &name : part)
            query.addBindValue(name);
        if (!execQuery(query, Q_FUNC_INFO)) {
            Utils::setOk(ok, false);
            return {};
        }
        while (query.next()) {
            if (!given.contains(query.value(0).toInt()))
                used.insert(fullFilePath(query.value(1).toString()));
        }
    }
    Utils::setOk(ok, true);
    return used;
}

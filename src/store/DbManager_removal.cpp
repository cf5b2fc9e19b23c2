// Changes that first read a list of messages and then change or remove them:
// removing every message of an account, and deleting or marking read a whole
// standard folder in conversation view; the completely removed messages the
// cleaner takes, and which stored files of removed rows other messages still
// use.

#include "DbManager.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSqlQuery>

#include <limits>

static NamedLogger logger("DbManager");

namespace {

// The completely removed messages are found through their own index
// (email_removed, a short range however large the account) and their
// download records through the index of the records' messages.
const QString kSelectRemovedEmails = QStringLiteral(
    "SELECT email.id,     email.profile_id,     custom_folder_id,     from_address,     subject,     email_text,     "
    "email_html,     sending_date,     received_date,     type,     importance,     is_remote_content_blocked,     "
    "is_read,     is_deleted,     is_marked,     is_spam,     is_locked,     is_completely_removed,     "
    "hdr_message_id,     hdr_in_reply_to,     hdr_references,     key,     uuid.uuid as uuid,     email.id in     "
    "(SELECT email_id FROM public_key) as need_encrypted FROM email LEFT JOIN uuid ON uuid.email_id = email.id "
    "WHERE email.profile_id = :profile_id AND is_completely_removed = 1");

// A batch of them: the ids first (from the index alone), then their rows and
// records.
const QString kSelectRemovedEmailsBatch = QStringLiteral(
    "SELECT email.id, email.profile_id, email.type, uuid.uuid FROM (SELECT id FROM email WHERE profile_id = "
    ":profile_id AND is_completely_removed = 1 AND id > :after_id ORDER BY id LIMIT :limit) AS removed JOIN email ON "
    "email.id = removed.id LEFT JOIN uuid ON uuid.email_id = email.id ORDER BY email.id");

const QString kSelectDeletedAttachments = QStringLiteral(
    "SELECT attachment.id, attachment.email_id, attachment.relative_file_path, attachment.name, attachment.type, "
    "attachment.is_fetched FROM attachment, email WHERE attachment.email_id = email.id AND email.profile_id = "
    ":profile_id AND email.is_completely_removed = 1 AND email.id > :after_id AND email.id <= :last_id");

} // namespace

QList<Email> DbManager::removedEmails(int profileId, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result
        = runStatement(query, kSelectRemovedEmails, { { QStringLiteral(":profile_id"), profileId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? emailsFromQuery(&query) : QList<Email>();
}

QList<Email> DbManager::removedEmailsBatch(int profileId, int afterId, int limit, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query, kSelectRemovedEmailsBatch,
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":after_id"), afterId },
            { QStringLiteral(":limit"), qMax(0, limit) } },
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    QList<Email> emails;
    while (result && query.next()) {
        Email email;
        email.setId(query.value(0).toInt());
        email.setProfileId(query.value(1).toInt());
        email.setType(query.value(2).toInt());
        email.setIsCompletelyRemoved(true);
        email.setUuid(query.value(3).toString());
        emails << email;
    }
    return emails;
}

QList<Attachment> DbManager::deletedEmailsAttachmentsList(int profileId, bool *ok)
{
    return deletedEmailsAttachmentsList(profileId, 0, std::numeric_limits<int>::max(), ok);
}

QList<Attachment> DbManager::deletedEmailsAttachmentsList(int profileId, int afterId, int lastId, bool *ok)
{
    QList<Attachment> attachments;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query, kSelectDeletedAttachments,
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":after_id"), afterId },
            { QStringLiteral(":last_id"), lastId } },
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return attachments;
    while (query.next()) {
        if (query.isNull(0))
            continue;
        attachments.append(
            Attachment(query.value(0).toInt(), query.value(1).toInt(), fullFilePath(query.value(2).toString()),
                query.value(3).toString(), query.value(4).toInt(), query.value(5).toBool()));
    }
    return attachments;
}

bool DbManager::setEmailsDeletedStateOfFolderStandartGrouped(int profileId, int type, bool isDeleted)
{
    // One hold of the lock from reading the rows to changing them.
    WriteTurn turn(m_db);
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
    WriteTurn turn(m_db);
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
    WriteTurn turn(m_db);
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

// Message rows: one message, lists of messages by id, whole folders, the
// row reader of every message list and its conversation-member look-up.

#include "DbManager.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "SqlCipherCursor.h"
#include "Utils.h"

#include <QHash>
#include <QMap>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

// Stores, changes and reads back the rows of the email table. Writers take a WriteTurn before they
// touch the database, then prepare, bind and run one statement; readers take none. Readers of full
// messages map columns by name through EmailColumns and fill an Email with fillEmail, so any
// statement that selects a subset of these columns can share them. Conversation members are not
// stored: fillMembers works them out from Message-ID and References after the rows are read, for a
// single message through referencedEmailIdList and for a list in batches through emailsFromQuery.
static NamedLogger logger("DbManager");

namespace {

// The key and is_completely_removed columns are not named here, so a new row gets the table's
// defaults for them. Each placeholder must be bound by bindEmailFields or by addEmail itself.
const QString kInsertEmail = QStringLiteral(
    "INSERT INTO email(profile_id, custom_folder_id, from_address, subject, email_text, email_html, sending_date, "
    "received_date, type, importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, is_locked, "
    "hdr_message_id, hdr_in_reply_to, hdr_references) VALUES (:profile_id, :custom_folder_id, :from_address, "
    ":subject, :email_text, :email_html, :sending_date, :received_date, :type, :importance, "
    ":is_remote_content_blocked, :is_read, :is_deleted, :is_marked, :is_spam, :is_locked, :hdr_message_id, "
    ":hdr_in_reply_to, :hdr_references)");

// Leaves the three hdr_ columns and is_completely_removed as they are stored: a change to those
// fields of an Email is not written by editEmail.
const QString kUpdateEmail = QStringLiteral(
    "UPDATE email SET profile_id = :profile_id, custom_folder_id = :custom_folder_id, from_address = :from_address, "
    "subject = :subject, email_text = :email_text, email_html = :email_html, sending_date = :sending_date, "
    "received_date = :received_date, type = :type, importance = :importance, is_remote_content_blocked = "
    ":is_remote_content_blocked, is_read = :is_read, is_deleted = :is_deleted, is_marked = :is_marked, is_spam = "
    ":is_spam, is_locked = :is_locked, key = :key WHERE id = :id");

// The result column need_encrypted is computed, not stored: it is 1 when public_key has a row for
// this message. Its alias is the name that EmailColumns looks up, so the two must stay the same.
const QString kSelectEmail = QStringLiteral(
    "SELECT id as id, profile_id, custom_folder_id, from_address, subject, email_text, email_html, sending_date, "
    "received_date, type, importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, is_locked, "
    "is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references, key, id in (SELECT email_id FROM "
    "public_key) as need_encrypted FROM email WHERE id = :id");

// Column positions of a message statement, looked up once by name; -1 reads as NULL.
struct EmailColumns
{
    // indexOf gives -1 for a name that the statement does not select. That is how lists with and
    // without uuid, or with fewer columns, can share one reader. The names are those of the
    // result, so a computed column needs a matching alias.
    explicit EmailColumns(const QSqlRecord &record)
        : id(record.indexOf(QStringLiteral("id")))
        , profileId(record.indexOf(QStringLiteral("profile_id")))
        , customFolderId(record.indexOf(QStringLiteral("custom_folder_id")))
        , fromAddress(record.indexOf(QStringLiteral("from_address")))
        , subject(record.indexOf(QStringLiteral("subject")))
        , emailText(record.indexOf(QStringLiteral("email_text")))
        , emailHtml(record.indexOf(QStringLiteral("email_html")))
        , sendingDate(record.indexOf(QStringLiteral("sending_date")))
        , receivedDate(record.indexOf(QStringLiteral("received_date")))
        , type(record.indexOf(QStringLiteral("type")))
        , importance(record.indexOf(QStringLiteral("importance")))
        , isRemoteContentBlocked(record.indexOf(QStringLiteral("is_remote_content_blocked")))
        , isRead(record.indexOf(QStringLiteral("is_read")))
        , isDeleted(record.indexOf(QStringLiteral("is_deleted")))
        , isMarked(record.indexOf(QStringLiteral("is_marked")))
        , isSpam(record.indexOf(QStringLiteral("is_spam")))
        , isLocked(record.indexOf(QStringLiteral("is_locked")))
        , needEncrypted(record.indexOf(QStringLiteral("need_encrypted")))
        , isCompletelyRemoved(record.indexOf(QStringLiteral("is_completely_removed")))
        , hdrMessageId(record.indexOf(QStringLiteral("hdr_message_id")))
        , hdrInReplyTo(record.indexOf(QStringLiteral("hdr_in_reply_to")))
        , hdrReferences(record.indexOf(QStringLiteral("hdr_references")))
        , key(record.indexOf(QStringLiteral("key")))
        , uuid(record.indexOf(QStringLiteral("uuid")))
    {
    }
    int id, profileId, customFolderId, fromAddress, subject, emailText, emailHtml, sendingDate, receivedDate, type,
        importance, isRemoteContentBlocked, isRead, isDeleted, isMarked, isSpam, isLocked, needEncrypted,
        isCompletelyRemoved, hdrMessageId, hdrInReplyTo, hdrReferences, key, uuid;
};

// For a missing column the empty QVariant converts to 0, false or an empty string, so fillEmail
// needs no test of its own for each field.
QVariant columnValue(const QSqlQuery &query, int position)
{
    return position < 0 ? QVariant() : query.value(position);
}

// Dates come back as QDateTime from DATETIME columns and as ISO text from
// computed ones (the received-date fallback); both are taken as UTC.
QDateTime dateValue(const QVariant &value)
{
    // NULL stays a null date, which keeps "no date" apart from a real one.
    if (value.isNull())
        return QDateTime();
    QDateTime date = value.toDateTime();
    // Reached only when Qt's own conversion of the text fails. A text such as "2024-01-05
    // 10:20:30" has a space at index 10 and is parsed as "2024-01-05T10:20:30". The size test
    // comes first because a bare date has ten characters and therefore no index 10.
    if (!date.isValid() && value.type() == QVariant::String) {
        QString text = value.toString();
        if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
            text[10] = QLatin1Char('T');
        date = QDateTime::fromString(text, Qt::ISODate);
    }
    return DbManager::asUtc(date);
}

// The key column holds Latin-1 text; bytes written as a blob come back as they are.
QByteArray keyValue(const QVariant &value)
{
    if (value.isNull())
        return QByteArray();
    // The type decides the path: a blob must not go through a string, which would decode its bytes
    // as text and could change them.
    if (value.type() == QVariant::ByteArray)
        return value.toByteArray();
    // Reverses the fromLatin1 of editEmail and setEmailKey. The byte 0xE9 is stored as the
    // character U+00E9 and comes back as 0xE9; toUtf8 would give two bytes here and spoil the key.
    return value.toString().toLatin1();
}

// Every field but id and referencedEmailIds, from the current row.
void fillEmail(Email &email, const QSqlQuery &query, const EmailColumns &c)
{
    // The caller sets the id, because emailRow knows it beforehand and emailsFromQuery has to test
    // it for NULL first. A column that the statement lacks ends as 0, false or empty, which can't
    // be told from a stored value of that kind.
    email.setProfileId(columnValue(query, c.profileId).toInt());
    email.setCustomFolderId(columnValue(query, c.customFolderId).toInt());
    email.setFromAddress(columnValue(query, c.fromAddress).toString());
    email.setSubject(columnValue(query, c.subject).toString());
    email.setEmailText(columnValue(query, c.emailText).toString());
    email.setEmailHtml(columnValue(query, c.emailHtml).toString());
    email.setSendingDate(dateValue(columnValue(query, c.sendingDate)));
    email.setReceivedDate(dateValue(columnValue(query, c.receivedDate)));
    email.setType(columnValue(query, c.type).toInt());
    email.setImportance(columnValue(query, c.importance).toInt());
    email.setIsRemoteContentBlocked(columnValue(query, c.isRemoteContentBlocked).toBool());
    email.setIsRead(columnValue(query, c.isRead).toBool());
    email.setIsDeleted(columnValue(query, c.isDeleted).toBool());
    email.setIsMarked(columnValue(query, c.isMarked).toBool());
    email.setIsSpam(columnValue(query, c.isSpam).toBool());
    email.setIsLocked(columnValue(query, c.isLocked).toBool());
    email.setNeedEncrypted(columnValue(query, c.needEncrypted).toBool());
    email.setIsCompletelyRemoved(columnValue(query, c.isCompletelyRemoved).toBool());
    email.setHdrMessageId(columnValue(query, c.hdrMessageId).toString());
    // The header columns hold a list as one text. hdrReferences is what emailsFromQuery and
    // email() test afterwards to decide whether a message needs the member look-up.
    email.setHdrInReplyTo(Email::headerListFromText(columnValue(query, c.hdrInReplyTo).toString()));
    email.setHdrReferences(Email::headerListFromText(columnValue(query, c.hdrReferences).toString()));
    email.setKey(keyValue(columnValue(query, c.key)));
}

// A header list as stored: an empty list is an empty text, not NULL.
QString headerText(const QStringList &list)
{
    const QString text = Email::headerListToText(list);
    // A null QString would be bound as NULL, while the empty literal is bound as ''. The
    // References scan in fillMembers leaves out both with its <> '' condition.
    return text.isEmpty() ? QStringLiteral("") : text;
}

// The fields both message writers bind.
void bindEmailFields(QSqlQuery &query, const Email &email, const QVariant &customFolderId)
{
    // The folder id arrives as a QVariant so that the caller can pass NULL, which the standard
    // folder conditions test with IS NULL. The header columns, the key and the id are bound by the
    // callers, since the insert and the update differ there. A new field needs its placeholder in
    // both statements.
    query.bindValue(QStringLiteral(":profile_id"), email.profileId());
    query.bindValue(QStringLiteral(":custom_folder_id"), customFolderId);
    query.bindValue(QStringLiteral(":from_address"), email.fromAddress());
    query.bindValue(QStringLiteral(":subject"), email.subject());
    query.bindValue(QStringLiteral(":email_text"), email.emailText());
    query.bindValue(QStringLiteral(":email_html"), email.emailHtml());
    query.bindValue(QStringLiteral(":sending_date"), email.sendingDate());
    query.bindValue(QStringLiteral(":received_date"), email.receivedDate());
    query.bindValue(QStringLiteral(":type"), email.type());
    query.bindValue(QStringLiteral(":importance"), email.importance());
    query.bindValue(QStringLiteral(":is_remote_content_blocked"), email.isRemoteContentBlocked());
    query.bindValue(QStringLiteral(":is_read"), email.isRead());
    query.bindValue(QStringLiteral(":is_deleted"), email.isDeleted());
    query.bindValue(QStringLiteral(":is_marked"), email.isMarked());
    query.bindValue(QStringLiteral(":is_spam"), email.isSpam());
    query.bindValue(QStringLiteral(":is_locked"), email.isLocked());
}

// Addresses per statement: two bound values each, within SQLite's 999.
const int kMaxBoundAddresses = 400;

// The pattern that finds an address inside angle brackets, with the LIKE
// escape character and both wildcards of the address taken literally.
QString angleBracketPattern(const QString &address)
{
    // The address a_b becomes %<a\_b>%, which finds "Ann <a_b>" but not "Ann <axb>". The statement
    // that uses the pattern must declare the backslash with ESCAPE, or the escaped characters
    // would not be read as literal ones.
    return QStringLiteral("%<") + Utils::escapeLikePattern(address) + QStringLiteral(">%");
}

} // namespace

// Inserts through a statement that is kept for reuse, unlike the other writers, which prepare a
// fresh one on each call. When the statement can't be had, the id is set to 0 so that the caller's
// object does not look stored.
bool DbManager::addEmail(Email *email)
{
    // Taken before the shared statement is fetched, so that binding and running it fall within one
    // turn.
    WriteTurn turn(m_db);
    QSqlQuery *query = reusedQuery(kInsertEmail, Q_FUNC_INFO);
    if (!query) {
        email->setId(0);
        return false;
    }
    // The statement outlives this call, so it has to be finished on each way out, or it would stay
    // active. The guard is declared after the turn and is therefore destroyed before it: the
    // statement is finished while the turn is still held.
    const auto reset = qScopeGuard([query] { query->finish(); });
    bindEmailFields(*query, *email, idOrNull(email->customFolderId()));
    query->bindValue(QStringLiteral(":hdr_message_id"), email->hdrMessageId());
    query->bindValue(QStringLiteral(":hdr_in_reply_to"), headerText(email->hdrInReplyTo()));
    query->bindValue(QStringLiteral(":hdr_references"), headerText(email->hdrReferences()));
    return execInsert(*query, email, Q_FUNC_INFO);
}

// Writes the whole set of bindEmailFields, so the Email should come from a full read: a field that
// was never filled would overwrite the stored one with 0, false or an empty text.
bool DbManager::editEmail(const Email &email)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kUpdateEmail, Q_FUNC_INFO))
        return false;
    bindEmailFields(query, email, idOrNull(email.customFolderId()));
    const QString key = QString::fromLatin1(email.key());
    // An empty key is written as a typed NULL and not as ''. keyValue returns an empty array for
    // either.
    query.bindValue(QStringLiteral(":key"), key.isEmpty() ? QVariant(QVariant::String) : QVariant(key));
    query.bindValue(QStringLiteral(":id"), email.id());
    return execQuery(query, Q_FUNC_INFO);
}

// Changes one column, so it needs no full Email and can't overwrite other fields with older
// values. An id that matches no row is not an error in SQL, so true does not prove that the
// message exists.
bool DbManager::setEmailRemoteContentState(int id, bool isRemoteContentBlocked)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query,
            QStringLiteral("UPDATE email SET is_remote_content_blocked = :is_remote_content_blocked WHERE id = :id"),
            Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":is_remote_content_blocked"), isRemoteContentBlocked);
    query.bindValue(QStringLiteral(":id"), id);
    return execQuery(query, Q_FUNC_INFO);
}

// Stores the bytes as Latin-1 text, the form that keyValue turns back into bytes. editEmail writes
// the same column, so an Email read before this call carries the old key and would put it back.
bool DbManager::setEmailKey(int id, const QByteArray &key)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, QStringLiteral("UPDATE email SET key = :key WHERE id = :id"), Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":key"), QString::fromLatin1(key));
    query.bindValue(QStringLiteral(":id"), id);
    return execQuery(query, Q_FUNC_INFO);
}

// Only sets a flag; the row stays. The folder conditions in StoreFolders ask for
// is_completely_removed = 0 and so drop the message from the lists, while emailRow still reads it
// and fillMembers, which does not test the flag, can still name it as a conversation member.
bool DbManager::setCompletelyRemoveEmail(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, QStringLiteral("UPDATE email SET is_completely_removed = 1 WHERE id = :id"), Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":id"), id);
    return execQuery(query, Q_FUNC_INFO);
}

// Deletes the row itself, in contrast to setCompletelyRemoveEmail. Afterwards its Message-ID and
// References are gone too, so the member look-up no longer finds it.
bool DbManager::removeEmailById(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, QStringLiteral("DELETE FROM email WHERE id = :id"), Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":id"), id);
    return execQuery(query, Q_FUNC_INFO);
}

// Reads in two steps: the row through emailRow, then its conversation members. ok reports the
// first step only; if the look-up of members fails, the message is still returned, with an empty
// member list.
const Email DbManager::email(int id, bool *ok)
{
    bool read = false;
    Email email = emailRow(id, &read);
    Utils::setOk(ok, read);
    // A message that was not found has no id set, and one without References has no members by
    // definition, so both skip the look-up, which reads the References lists of the whole account.
    if (read && email.id() > 0 && !email.hdrReferences().isEmpty()) {
        bool found = false;
        email.setReferencedEmailIds(referencedEmailIdList(
            email.profileId(), id, email.hdrReferences(), &found, email.isSpam(), email.isDeleted()));
    }
    return email;
}

// Reads the row without its conversation members, which spares the look-up when they are not
// needed. ok tells whether the statement ran, not whether a row was found: for an unknown id it is
// true and the returned Email has no id set.
const Email DbManager::emailRow(int id, bool *ok)
{
    Email email;
    QSqlQuery query(m_db);
    // Has to be set before the query runs. It lets Qt drop rows already read instead of caching
    // them, at the price that the result can only be walked forwards.
    query.setForwardOnly(true);
    bool result = prepareQuery(query, kSelectEmail, Q_FUNC_INFO);
    if (result) {
        query.bindValue(QStringLiteral(":id"), id);
        result = execQuery(query, Q_FUNC_INFO);
    }
    Utils::setOk(ok, result);
    if (!result)
        return email;
    const EmailColumns columns(query.record());
    // A row whose profile_id is NULL is treated like a missing one, since it belongs to no
    // account.
    if (query.next() && !columnValue(query, columns.profileId).isNull()) {
        email.setId(id);
        fillEmail(email, query, columns);
    }
    return email;
}

// Reads just the key, without loading the message texts. An empty result may mean an empty key, an
// unknown id or a failed statement; the caller can't tell them apart.
QByteArray DbManager::emailKey(int id)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!prepareQuery(query, QStringLiteral("SELECT key FROM email WHERE id = :id"), Q_FUNC_INFO))
        return QByteArray();
    query.bindValue(QStringLiteral(":id"), id);
    if (!execQuery(query, Q_FUNC_INFO) || !query.next())
        return QByteArray();
    return keyValue(query.value(0));
}

// Gives the listed messages the same account, folder, type and states, whatever they had before,
// so it can also move them between accounts. Read state, favorite mark and importance stay as they
// are.
bool DbManager::editEmails(
    const QList<int> &ids, int profileId, int customFolderId, EmailType type, bool isDeleted, bool isSpam)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // The ids are integers written into the statement, so the limit on bound values does not
    // restrict the length of the list.
    const QString statement = QStringLiteral("UPDATE email SET profile_id = :profile_id, custom_folder_id = "
                                             ":custom_folder_id, type = :type, is_deleted = :is_deleted, is_spam = "
                                             ":is_spam WHERE id IN (%1)")
                                  .arg(FileUtils::joinIds(ids));
    if (!prepareQuery(query, statement, Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    // A message outside user folders needs NULL here, because kStandardFolder tests
    // custom_folder_id IS NULL; a 0 would hide it from that list.
    query.bindValue(QStringLiteral(":custom_folder_id"), idOrNull(customFolderId));
    query.bindValue(QStringLiteral(":type"), int(type));
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":is_spam"), isSpam);
    return execQuery(query, Q_FUNC_INFO);
}

// Moves messages into a user folder but touches only those of the given account; listed ids of
// other accounts are passed over. Type, deleted and spam state are kept, so a message in the trash
// stays there.
bool DbManager::editEmailsCustomFolder(int profileId, const QList<int> &ids, int customFolderId)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    const QString statement = QStringLiteral("UPDATE email SET custom_folder_id = :custom_folder_id WHERE "
                                             "profile_id = :profile_id AND id IN (%1)")
                                  .arg(FileUtils::joinIds(ids));
    if (!prepareQuery(query, statement, Q_FUNC_INFO))
        return false;
    // Bound as given, without the idOrNull of editEmails, so the caller must pass the id of an
    // existing user folder.
    query.bindValue(QStringLiteral(":custom_folder_id"), customFolderId);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

// Besides the mark, it assigns the account and takes the messages out of trash and spam, for both
// values of isMarked. kFavorite lists only messages that are neither deleted nor spam, so a marked
// one would otherwise stay out of that list. Use setEmailsFavoriteState to change nothing but the
// mark.
bool DbManager::editEmailsFavoriteState(const QList<int> &ids, int profileId, bool isMarked)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    const QString statement = QStringLiteral("UPDATE email SET profile_id = :profile_id, is_marked = :is_marked, "
                                             "is_deleted = 0, is_spam = 0 WHERE id IN (%1)")
                                  .arg(FileUtils::joinIds(ids));
    if (!prepareQuery(query, statement, Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    query.bindValue(QStringLiteral(":is_marked"), isMarked);
    return execQuery(query, Q_FUNC_INFO);
}

// Changes the mark alone. A message in the trash or in spam stays there and does not show in the
// favorites until those states are cleared.
bool DbManager::setEmailsFavoriteState(const QList<int> &ids, bool isMarked)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    const QString statement
        = QStringLiteral("UPDATE email SET is_marked = :is_marked WHERE id IN (%1)").arg(FileUtils::joinIds(ids));
    if (!prepareQuery(query, statement, Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":is_marked"), isMarked);
    return execQuery(query, Q_FUNC_INFO);
}

// Works on ids from any account and folder; the whole-folder variants below select by condition
// instead.
bool DbManager::setEmailsReadState(const QList<int> &ids, bool isRead)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    const QString statement
        = QStringLiteral("UPDATE email SET is_read = :is_read WHERE id IN (%1)").arg(FileUtils::joinIds(ids));
    if (!prepareQuery(query, statement, Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":is_read"), isRead);
    return execQuery(query, Q_FUNC_INFO);
}

// Uses nothing of each Email but its id, so partly filled ones will do.
bool DbManager::removeEmails(const QList<Email> &emails)
{
    WriteTurn turn(m_db);
    QString ids;
    for (const Email &email : emails)
        ids += QStringLiteral("%1,").arg(email.id());
    // Takes off the last comma: "3,7," becomes "3,7". For an empty list there is nothing to cut,
    // and SQLite accepts the resulting IN () as a condition that matches no row.
    ids.chop(1);
    QSqlQuery query(m_db);
    return execQuery(query, QStringLiteral("DELETE FROM email WHERE id IN (%1)").arg(ids), Q_FUNC_INFO);
}

// Whole-folder updates: the lock, a query and its prepared statement.
#define NMC_FOLDER_UPDATE(statementText)                                                                               \
    WriteTurn turn(m_db);                                                                                              \
    QSqlQuery query(m_db);                                                                                             \
    if (!prepareQuery(query, QStringLiteral(statementText), Q_FUNC_INFO))                                              \
        return false;

// Moves a standard folder to the trash or, with false, brings it back. Type and folder id are not
// changed, so a restored message returns to where it was. Spam is left out because it is shown in
// its own list and not in this folder.
bool DbManager::setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted)
{
    // The macro opens no block of its own: turn and query belong to the method and live until its
    // end, and a failed prepare returns false from here. It can therefore stand only once in a
    // method, before the binds, and its text must be a string literal.
    NMC_FOLDER_UPDATE("UPDATE email SET is_deleted = :is_deleted WHERE profile_id = :profile_id AND custom_folder_id "
                      "IS NULL AND type = :type AND is_spam = 0")
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    query.bindValue(QStringLiteral(":type"), type);
    return execQuery(query, Q_FUNC_INFO);
}

// Same rule as for standard folders, with the folder id in place of the type. Rows already deleted
// are matched too; otherwise the call with false would find nothing to restore.
bool DbManager::setEmailsDeletedStateOfFolderCustom(int profileId, int customFolderId, bool isDeleted)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_deleted = :is_deleted WHERE profile_id = :profile_id AND custom_folder_id "
                      "= :custom_folder_id AND is_spam = 0")
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    query.bindValue(QStringLiteral(":custom_folder_id"), customFolderId);
    return execQuery(query, Q_FUNC_INFO);
}

// Selects by folder id alone, without the account and without leaving out spam, so it reaches the
// folder's whole content. setEmailsDeletedStateOfFolderCustom is the narrower one.
bool DbManager::setEmailsDeleteStateByCustomFolderId(int customFolderId, bool isDeleted)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_deleted = :is_deleted WHERE custom_folder_id = :custom_folder_id")
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":custom_folder_id"), customFolderId);
    return execQuery(query, Q_FUNC_INFO);
}

// Clears the spam flag in either case: true moves the messages from spam to the trash, false sends
// them back to the folder given by their type and folder id. A second call does not find them
// again, since they no longer match is_spam = 1.
bool DbManager::setEmailsDeletedStateOfFolderSpam(int profileId, bool isDeleted)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_deleted = :is_deleted, is_spam = 0 WHERE profile_id = :profile_id AND "
                      "is_spam = 1")
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

// The mark is kept, so marked messages come back to the favorites once their deleted state is
// cleared. The condition does not look at spam, so marked spam gets the state as well.
bool DbManager::setEmailsDeletedStateOfFolderFavorite(int profileId, bool isDeleted)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_deleted = :is_deleted WHERE profile_id = :profile_id AND is_marked = 1")
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

// Tests the same type and importance as kImportant. The folder id plays no part, so matching
// messages in user folders are included.
bool DbManager::setEmailsDeletedStateOfFolderImportant(int profileId, bool isDeleted)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_deleted = :is_deleted WHERE profile_id = :profile_id AND type = 0 AND "
                      "importance = 2")
    query.bindValue(QStringLiteral(":is_deleted"), isDeleted);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

// Skips deleted messages, unlike the deleted-state update of the same folder, which must reach
// them to restore them. What changes here is what the folder shows, apart from completely removed
// rows, which are updated too but not listed.
bool DbManager::setEmailsReadStateOfFolderStandart(int profileId, int type, bool isRead)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_read = :is_read WHERE profile_id = :profile_id AND custom_folder_id IS "
                      "NULL AND type = :type AND is_spam = 0 AND is_deleted = 0")
    query.bindValue(QStringLiteral(":is_read"), isRead);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    query.bindValue(QStringLiteral(":type"), type);
    return execQuery(query, Q_FUNC_INFO);
}

// Leaves out spam and deleted messages even though they still carry this folder's id, because they
// are listed under spam or trash instead.
bool DbManager::setEmailsReadStateOfFolderCustom(int profileId, int customFolderId, bool isRead)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_read = :is_read WHERE profile_id = :profile_id AND custom_folder_id = "
                      ":custom_folder_id AND is_spam = 0 AND is_deleted = 0")
    query.bindValue(QStringLiteral(":is_read"), isRead);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    query.bindValue(QStringLiteral(":custom_folder_id"), customFolderId);
    return execQuery(query, Q_FUNC_INFO);
}

// Tests the deleted flag without looking at spam, as kTrash does, so a message that is both
// deleted and spam is included.
bool DbManager::setEmailsReadStateOfFolderDeleted(int profileId, bool isRead)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_read = :is_read WHERE profile_id = :profile_id AND is_deleted = 1")
    query.bindValue(QStringLiteral(":is_read"), isRead);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

// The counterpart for spam: a message that is also deleted is included, just as kSpamList shows
// it.
bool DbManager::setEmailsReadStateOfFolderSpam(int profileId, bool isRead)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_read = :is_read WHERE profile_id = :profile_id AND is_spam = 1")
    query.bindValue(QStringLiteral(":is_read"), isRead);
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

// Unlocks the messages of type 1 of one account. The test for is_locked = 1 keeps rows that are
// already unlocked from being written again.
bool DbManager::unlockMessages(int profileId)
{
    NMC_FOLDER_UPDATE("UPDATE email SET is_locked = 0 WHERE profile_id = :profile_id AND is_locked = 1 AND type = 1")
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

#undef NMC_FOLDER_UPDATE

bool DbManager::unlockMessages()
{
    // Account by account: each account's outbox is a short range of the
    // folder index, where a condition without the account would read every
    // message of the store.
    WriteTurn turn(m_db);
    // One text serves both the check and the update, so the two can't drift apart. Messages whose
    // profile_id has no row in profile are left locked.
    const QString condition = QStringLiteral("profile_id IN (SELECT id FROM profile) AND type = 1 AND is_locked = 1");
    // Looks first, so that the common case of nothing locked ends without a write statement. The
    // turn is already held, which keeps the check and the update together.
    if (!anyRowWhere(QStringLiteral("email"), condition))
        return true;
    QSqlQuery query(m_db);
    return execQuery(query, QStringLiteral("UPDATE email SET is_locked = 0 WHERE ") + condition, Q_FUNC_INFO);
}

// Sets the spam state by sender, in all accounts. A stored sender matches when it equals the
// address or holds it in angle brackets, as in "Ann <address>". The equality is exact, while
// SQLite's LIKE by default ignores the case of ASCII letters.
bool DbManager::updateSpamByFromAddress(const QStringList &addresses, int isSpam)
{
    WriteTurn turn(m_db);
    // The addresses are bound, never written into the statement; the
    // placeholders are numbered by position. Long lists go in chunks that
    // stay within the database's limit of bound values per statement.
    bool result = true;
    int start = 0;
    do {
        // A list of 1000 addresses runs as 400, 400 and 200. A full chunk binds 800 values, two
        // for each address.
        const int count = qMin(kMaxBoundAddresses, addresses.size() - start);
        QString condition;
        for (int i = 0; i < count; ++i)
            condition
                += QStringLiteral("from_address = :address_%1 OR from_address LIKE :pattern_%1 ESCAPE '\\' OR ").arg(i);
        // Removes the " OR " left after the last address, which is four characters long.
        condition.chop(4);
        // isSpam is an integer, so writing it into the text is harmless to the statement. It is
        // filled in before the condition, and the LIKE patterns with their percent signs are not
        // part of the text but bound below.
        const QString statement = QStringLiteral("UPDATE email SET is_spam = %1 WHERE %2").arg(isSpam).arg(condition);
        QSqlQuery query(m_db);
        if (prepareQuery(query, statement, Q_FUNC_INFO)) {
            for (int i = 0; i < count; ++i) {
                // The placeholders start again at 0 in each chunk, while the list goes on: in the
                // second chunk address_0 is bound to the address at index 400.
                query.bindValue(QStringLiteral(":address_%1").arg(i), addresses.at(start + i));
                query.bindValue(QStringLiteral(":pattern_%1").arg(i), angleBracketPattern(addresses.at(start + i)));
            }
            // The call stands before && so that it runs even after an earlier chunk has failed.
            // The remaining chunks are still tried, and the method returns true only if each of
            // them succeeded.
            result = execQuery(query, Q_FUNC_INFO) && result;
        } else {
            result = false;
        }
        start += count;
    } while (start < addresses.size());
    return result;
}

// The messages are chosen through the uuid table: its row must belong to the account, be marked as
// failed to decrypt and name no MIME file. A text of spaces counts as no name because of TRIM. A
// message is kept if its uuid rows are not marked as failed or still name a file.
bool DbManager::removeDecryptFailedNotReferencedEmails(int profileId)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query,
            QStringLiteral("DELETE FROM email WHERE id in (select email_id FROM uuid WHERE (profile_id = :profile_id) "
                           "AND (decrypt_failed = 1) AND (mime_file IS NULL OR TRIM(mime_file) = ''))"),
            Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return execQuery(query, Q_FUNC_INFO);
}

namespace {

// Messages whose members are looked up together: one pass over the account's
// messages of one spam and deleted state serves all of them.
const int kMembersBatch = 200;

// Bound references per statement, within SQLite's 999 bound values.
const int kMaxBoundReferences = 900;

// The conversation members of the messages at `indexes` (same account, spam
// and deleted state): the other messages of that state whose Message-ID is one
// of a message's references, or whose stored References list one of them as a
// whole item. Ids are compared whole and exactly: a reference is never a
// pattern, never a piece of another id, and an empty one matches nothing.
// Ascending sending date. false when a statement failed (nothing is filled in
// then).
bool fillMembers(QSqlDatabase &db, QList<Email> &emails, const QVector<int> &indexes, const char *signature,
    void (*report)(bool, const QString &, const QSqlQuery &))
{
    // The state and account of the first message stand for the whole batch, so callers must group
    // messages by them and must not pass an empty index list. emailsFromQuery does so with its
    // map, referencedEmailIdList by passing a single message.
    const Email &first = emails.at(indexes.first());
    // The completely removed flag is deliberately absent from this condition's result: such
    // messages can be members too, and memberHeadersOfEmails hands out the flag so that callers
    // can tell.
    const QString state = QStringLiteral("profile_id = :profile_id AND is_spam = %1 AND is_deleted = %2")
                              .arg(first.isSpam() ? 1 : 0)
                              .arg(first.isDeleted() ? 1 : 0);

    QStringList references; // distinct, in first-seen order
    QHash<QString, QVector<int>> owners; // reference -> positions in `indexes`
    for (int i = 0; i < indexes.size(); ++i)
        for (const QString &reference : emails.at(indexes.at(i)).hdrReferences()) {
            if (reference.isEmpty())
                continue;
            // operator[] creates an empty list for a new reference, which is how the next test
            // recognises the first sight of it. If message 0 cites a, and message 1 cites a and b,
            // references is a, b and owners holds a: 0, 1 and b: 1.
            QVector<int> &owner = owners[reference];
            if (owner.isEmpty())
                references << reference;
            // Positions are added in rising order, so comparing with the last one is enough to
            // drop a reference that is repeated within one message.
            if (owner.isEmpty() || owner.constLast() != i)
                owner << i;
        }

    QVector<int> memberIds; // in the order found
    // Holds positions and not ids: a rising position is the order of discovery, which later
    // settles equal dates.
    QVector<QVector<int>> found(indexes.size()); // positions in memberIds
    QHash<int, int> memberIndex;
    // Gives each id one position, however many messages it belongs to. The same position can land
    // twice in one owner's list, for instance when a message is found by its Message-ID and again
    // by its References; the duplicates are removed before sorting by date.
    auto addMember = [&](int id, int owner) {
        auto it = memberIndex.find(id);
        if (it == memberIndex.end()) {
            it = memberIndex.insert(id, memberIds.size());
            memberIds << id;
        }
        found[owner] << it.value();
    };

    // Messages named by a reference: exact comparison, through the index.
    for (int start = 0; start < references.size(); start += kMaxBoundReferences) {
        // 2000 references run as 900, 900 and 200. The account is bound as well, so a full
        // statement has 901 values.
        const QStringList chunk = references.mid(start, kMaxBoundReferences);
        QStringList placeholders;
        for (int i = 0; i < chunk.size(); ++i)
            placeholders << QStringLiteral(":reference_%1").arg(i);
        QSqlQuery named(db);
        named.setForwardOnly(true);
        bool result = named.prepare(QStringLiteral("SELECT id, hdr_message_id FROM email WHERE %1 AND hdr_message_id "
                                                   "IN (%2)")
                                        .arg(state, placeholders.join(QLatin1Char(','))));
        if (result) {
            named.bindValue(QStringLiteral(":profile_id"), first.profileId());
            for (int i = 0; i < chunk.size(); ++i)
                named.bindValue(placeholders.at(i), chunk.at(i));
            result = named.exec();
        }
        report(result, QLatin1String(signature), named);
        if (!result)
            return false;
        // The returned Message-ID leads back to the messages that cite it. value() gives an empty
        // list for a text that is not a key, so such a row adds nothing.
        while (named.next())
            for (int owner : owners.value(named.value(1).toString()))
                addMember(named.value(0).toInt(), owner);
    }

    // Messages whose References name one of them: the stored list is split
    // as the row reader splits it, and each item compared whole. This reads
    // every stored References list of the account, so the items are compared
    // as the UTF-8 bytes the library holds; an item with other than ASCII
    // bytes is compared as text, as the row reader would decode it.
    if (!references.isEmpty()) {
        // Owns the bytes that the map's keys point into. It has to live as long as ownersByBytes
        // and its entries must stay unchanged; likewise owners must not be modified from here on,
        // since the map holds pointers to its values.
        std::vector<QByteArray> keys;
        keys.reserve(size_t(references.size()));
        std::unordered_map<std::string_view, const QVector<int> *> ownersByBytes;
        for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
            keys.push_back(it.key().toUtf8());
            ownersByBytes.emplace(std::string_view(keys.back().constData(), size_t(keys.back().size())), &it.value());
        }
        SqlCipherCursor rows(db);
        // The comparison with '' also drops rows where the column is NULL, because SQL then yields
        // NULL and not true.
        bool result = rows.prepare(
            QStringLiteral("SELECT id, hdr_references FROM email WHERE %1 AND hdr_references <> ''").arg(state));
        if (result) {
            rows.bindValue(QStringLiteral(":profile_id"), first.profileId());
            while (rows.next()) {
                const int id = int(rows.integer(0));
                const SqlCipherCursor::Bytes text = rows.text(1);
                if (text.size <= 0)
                    continue;
                const char *item = text.data;
                const char *const end = text.data + text.size;
                // For "a,b" the pieces are "a" and "b", and item ends at one past end, which stops
                // the loop. After a trailing comma item equals end, memchr searches zero bytes and
                // the piece is empty.
                while (item <= end) {
                    const char *comma = static_cast<const char *>(std::memchr(item, ',', size_t(end - item)));
                    const char *itemEnd = comma ? comma : end;
                    const std::string_view bytes(item, size_t(itemEnd - item));
                    // Advanced before the tests below, so that a continue can't leave the loop
                    // standing on the same item.
                    item = itemEnd + 1;
                    if (bytes.empty())
                        continue;
                    const QVector<int> *owner = nullptr;
                    // The cast matters where char is signed: the byte 0xC3 would be negative there
                    // and pass as ASCII. For pure ASCII, equal bytes mean equal text, so the
                    // costlier decoding is needed only for the other items.
                    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; })) {
                        const auto found = ownersByBytes.find(bytes);
                        owner = found == ownersByBytes.end() ? nullptr : found->second;
                    } else {
                        const auto found = owners.constFind(QString::fromUtf8(bytes.data(), int(bytes.size())));
                        owner = found == owners.constEnd() ? nullptr : &found.value();
                    }
                    if (!owner)
                        continue;
                    for (int i : *owner)
                        addMember(id, i);
                }
            }
            // next() returns false at the end of the rows and also on an error, so the error has
            // to be asked for. Without this, a scan that broke off would pass for a complete one.
            result = !rows.lastError().isValid();
        }
        if (!result) {
            logger.error() << QLatin1String(signature) << ";" << rows.lastError() << ";" << rows.lastQuery();
            return false;
        }
    }

    // Their sending dates, for the order (ids only in the statement).
    QHash<int, QDateTime> dates;
    // With no members the dates are not needed and the statement is skipped. The lists are still
    // set below, to empty.
    if (!memberIds.isEmpty()) {
        QSqlQuery dateQuery(db);
        dateQuery.setForwardOnly(true);
        const bool result = dateQuery.exec(QStringLiteral("SELECT id, sending_date FROM email WHERE id IN (%1)")
                                               .arg(FileUtils::joinIds(memberIds.toList())));
        report(result, QLatin1String(signature), dateQuery);
        if (!result)
            return false;
        // A NULL date is kept as a null QDateTime, which the comparison below places first.
        while (dateQuery.next())
            dates.insert(
                dateQuery.value(0).toInt(), dateQuery.isNull(1) ? QDateTime() : dateQuery.value(1).toDateTime());
    }

    for (int i = 0; i < indexes.size(); ++i) {
        QVector<int> &members = found[i];
        // Positions 2, 0, 2 become 0, 2. unique only removes neighbours, so the sort must come
        // first; it also restores the order of discovery, which the stable sort keeps for equal
        // dates.
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        std::stable_sort(members.begin(), members.end(), [&memberIds, &dates](int a, int b) {
            const QDateTime da = dates.value(memberIds.at(a));
            const QDateTime dbb = dates.value(memberIds.at(b));
            // Members without a date come before dated ones, and two without a date count as
            // equal, as a sort comparison requires. No date, 2 March, 1 March is ordered as no
            // date, 1 March, 2 March.
            if (da.isNull() || dbb.isNull())
                return da.isNull() && !dbb.isNull();
            return da < dbb;
        });
        Email &email = emails[indexes.at(i)];
        QList<int> ids;
        for (int m : members) {
            const int id = memberIds.at(m);
            // A stored message's own References contain what it cites, so the scan above finds the
            // message itself as well. It must be left out, or it would be its own member.
            if (id > 0 && id != email.id())
                ids << id;
        }
        // Reached only after the reads have succeeded, which is why a failure leaves each
        // message's list as it was.
        email.setReferencedEmailIds(ids);
    }
    return true;
}

} // namespace

// Turns an already executed query into messages, starting after its current row and reading to the
// end. The member look-up waits until the rows are read, so that messages of one account and state
// can share its scan.
QList<Email> DbManager::emailsFromQuery(QSqlQuery *query)
{
    QList<Email> emails;
    const EmailColumns columns(query->record());
    // Messages with References, by account and state, for the member look-up.
    QMap<std::tuple<int, bool, bool>, QVector<int>> pending;
    while (query->next()) {
        const QVariant id = columnValue(*query, columns.id);
        // A row without an id can't be addressed later, so it is not returned.
        if (id.isNull())
            continue;
        Email email;
        email.setId(id.toInt());
        fillEmail(email, *query, columns);
        // Asked only when the statement selects uuid; without that column the field keeps its
        // initial value.
        if (columns.uuid >= 0)
            email.setUuid(query->value(columns.uuid).toString());
        // The position is taken before the append below, so emails.size() is the index that this
        // message is about to get. Swapping the two would point one past it.
        if (!email.hdrReferences().isEmpty())
            pending[std::make_tuple(email.profileId(), email.isSpam(), email.isDeleted())] << emails.size();
        emails.append(email);
    }

    // One read per account and state for a batch of messages.
    for (const QVector<int> &indexes : qAsConst(pending)) {
        // A group of 450 messages runs as 200, 200 and 50, each with its own scan of the account's
        // References. A failed batch does not stop the rest: its messages are returned without
        // members.
        for (int start = 0; start < indexes.size(); start += kMembersBatch)
            fillMembers(m_db, emails, indexes.mid(start, kMembersBatch), Q_FUNC_INFO, &checkQueryError);
    }
    return emails;
}

// Reads the few fields needed to show or sort conversation members, with no subject, texts or
// further member look-up. Ids without a row are simply absent from the hash, so callers should
// look up with that in mind.
QHash<int, Email> DbManager::memberHeadersOfEmails(const QList<int> &emailIds, bool *ok)
{
    QHash<int, Email> headers;
    // Set before the early return: an empty request counts as success.
    Utils::setOk(ok, true);
    if (emailIds.isEmpty())
        return headers;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = execQuery(query,
        QStringLiteral("SELECT id, profile_id, type, from_address, sending_date, received_date, hdr_message_id, "
                       "custom_folder_id, is_deleted, is_spam, is_completely_removed FROM email WHERE id IN (%1)")
            .arg(FileUtils::joinIds(emailIds)),
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return headers;
    while (query.next()) {
        Email email;
        // Columns are read by position here, so the numbers 0 to 10 must follow the order of the
        // SELECT list.
        email.setId(query.value(0).toInt());
        email.setProfileId(query.value(1).toInt());
        email.setType(query.value(2).toInt());
        email.setFromAddress(query.value(3).toString());
        email.setSendingDate(dateValue(query.value(4)));
        email.setReceivedDate(dateValue(query.value(5)));
        email.setHdrMessageId(query.value(6).toString());
        email.setCustomFolderId(query.value(7).toInt());
        email.setIsDeleted(query.value(8).toBool());
        email.setIsSpam(query.value(9).toBool());
        email.setIsCompletelyRemoved(query.value(10).toBool());
        headers.insert(email.id(), email);
    }
    return headers;
}

// Finds members without reading the message itself: a temporary Email carries the five values that
// fillMembers looks at. Without references no statement runs, and the result is an empty list with
// ok true.
QList<int> DbManager::referencedEmailIdList(
    int profileId, int emailId, const QStringList &references, bool *ok, bool isSpam, bool isDeleted)
{
    QList<Email> one { Email() };
    Email &email = one.first();
    email.setId(emailId);
    email.setProfileId(profileId);
    email.setIsSpam(isSpam);
    email.setIsDeleted(isDeleted);
    email.setHdrReferences(references);
    const bool result = fillMembers(m_db, one, { 0 }, Q_FUNC_INFO, &checkQueryError);
    Utils::setOk(ok, result);
    // A failed look-up gives an empty list, and ok is what tells it from a message without
    // members.
    return result ? one.first().referencedEmailIds() : QList<int>();
}

// Lists a folder with sender, subject and sending date only, ordered by id. The conditions match
// those in StoreFolders for standard folder, trash and spam; the one for a user folder does not
// test the account.
QList<Email> DbManager::emailHeadersList(int profileId, int kind, int typeOrFolderId, bool *ok)
{
    QString where;
    switch (kind) {
    case StandardFolderHeaders:
        where = QStringLiteral("profile_id = :profile_id AND type = :value AND is_spam = 0 AND is_deleted = 0 AND "
                               "custom_folder_id IS NULL AND is_completely_removed = 0");
        break;
    case CustomFolderHeaders:
        where = QStringLiteral("custom_folder_id = :value AND is_spam = 0 AND is_deleted = 0 AND "
                               "is_completely_removed = 0");
        break;
    case TrashHeaders:
        where = QStringLiteral("is_deleted = 1 AND profile_id = :profile_id AND is_completely_removed = 0");
        break;
    case SpamHeaders:
        where = QStringLiteral("is_spam = 1 AND profile_id = :profile_id AND is_completely_removed = 0");
        break;
    // An unknown kind has no condition, and running without one would list the whole table, so it
    // is refused with ok false.
    default:
        Utils::setOk(ok, false);
        return {};
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query,
        QStringLiteral("SELECT id, from_address, subject, sending_date FROM email WHERE %1 ORDER BY id").arg(where),
        Q_FUNC_INFO);
    if (result) {
        // The placeholders differ by kind: a standard folder has both, a user folder only :value,
        // trash and spam only :profile_id. These two tests must follow the conditions in the
        // switch.
        if (kind != CustomFolderHeaders)
            query.bindValue(QStringLiteral(":profile_id"), profileId);
        if (kind == StandardFolderHeaders || kind == CustomFolderHeaders)
            query.bindValue(QStringLiteral(":value"), typeOrFolderId);
        result = execQuery(query, Q_FUNC_INFO);
    }
    Utils::setOk(ok, result);
    QList<Email> emails;
    while (result && query.next()) {
        Email email;
        email.setId(query.value(0).toInt());
        // Copied from the argument, not read from the row. For a user folder, whose condition has
        // no account, the caller must pass the account that the folder belongs to.
        email.setProfileId(profileId);
        email.setFromAddress(query.value(1).toString());
        email.setSubject(query.value(2).toString());
        email.setSendingDate(dateValue(query.value(3)));
        emails << email;
    }
    return emails;
}

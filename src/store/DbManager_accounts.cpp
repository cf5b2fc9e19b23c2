// Accounts, their server settings, clean-up settings and user folders, and the
// application-wide settings row.

#include "DbManager.h"

#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>

#include <QSqlQuery>
#include <QSqlRecord>
#include <functional>

// Reads and writes accounts, their server and clean-up settings, user folders and the application
// settings row through SQL on m_db. Objects turn into bound parameters in the bind helpers, and
// rows turn back into objects by column name, so the names in each SELECT, placeholder and reader
// must agree. Methods that change rows take a WriteTurn first, while the readers do not. Some
// statements go through runStatement, prepareQuery, execQuery or execInsert with Q_FUNC_INFO,
// others through runUnreported, which leaves failure to the result alone. Readers report through
// ok whether the statement ran, so finding no row still counts as success and yields a default
// object or an empty list.
static NamedLogger logger("DbManager");

namespace {

// Upgraded databases hold the words 'true'/'false' in the flags of rows that
// took their column default (profile was rebuilt with DEFAULT true/false);
// the store reads them as flags, so the SQL tests must read them alike.
QString flagIsSet(const char *column)
{
    // 0 fails the first test and 'false' fails the second, while 1 passes both; 'true' passes as
    // long as the database treats text and number as unequal. NULL makes the condition NULL, so
    // the row is left out, just as a NULL flag reads as false through toBool(). The column name
    // becomes part of the SQL text, so pass only fixed names.
    return QStringLiteral("(%1 <> 0 AND %1 <> 'false')").arg(QLatin1String(column));
}

// Ends without a WHERE clause, so that callers can run it as it is or append a condition, which
// must begin with a space. A column dropped from this list would raise no error in
// profilesFromQuery; its field would just read as 0, false or empty.
const char kProfileColumns[] = "SELECT id, profile_name, first_name, last_name, email, is_norvane_mail, "
                               "is_active_profile, signature_id_new_messages, signature_id_replies_forwards, type "
                               "FROM profile";

// Shared by the INSERT and the UPDATE, so both statements must use exactly these placeholder
// names. The id is left out because the INSERT has no such placeholder; editProfile binds it
// separately.
void bindProfile(QSqlQuery &query, const Profile &profile)
{
    query.bindValue(QStringLiteral(":profile_name"), profile.profileName());
    query.bindValue(QStringLiteral(":first_name"), profile.firstName());
    query.bindValue(QStringLiteral(":last_name"), profile.lastName());
    query.bindValue(QStringLiteral(":email"), profile.email());
    query.bindValue(QStringLiteral(":is_norvane_mail"), profile.isNorvaneMail());
    query.bindValue(QStringLiteral(":is_active_profile"), profile.isActiveProfile());
    query.bindValue(QStringLiteral(":signature_id_new_messages"), profile.signatureIdNewMessages());
    query.bindValue(QStringLiteral(":signature_id_replies_forwards"), profile.signatureIdRepliesForwards());
    query.bindValue(QStringLiteral(":type"), profile.type());
}

// Binds every column except id, for both adding and editing. A new column has to be added here, in
// both statements and in the two readers, connectionSettings and connectionSettingsList.
void bindConnectionSettings(QSqlQuery &query, const ConnectionSettings &settings)
{
    query.bindValue(QStringLiteral(":profile_id"), settings.profileId());
    query.bindValue(QStringLiteral(":protocol"), settings.protocol());
    query.bindValue(QStringLiteral(":direction"), settings.direction());
    query.bindValue(QStringLiteral(":host"), settings.host());
    query.bindValue(QStringLiteral(":port"), settings.port());
    query.bindValue(QStringLiteral(":username"), settings.username());
    query.bindValue(QStringLiteral(":password"), settings.password());
    query.bindValue(QStringLiteral(":connection_type"), settings.connectionType());
}

// The flag delete_after and the count delete_after_days are bound independently, so the number of
// days is stored even while the flag is off.
void bindOtherSettings(QSqlQuery &query, const OtherSettings &settings)
{
    query.bindValue(QStringLiteral(":profile_id"), settings.profileId());
    query.bindValue(QStringLiteral(":delete_after"), settings.deleteAfter());
    query.bindValue(QStringLiteral(":delete_after_days"), settings.deleteAfterDays());
    query.bindValue(QStringLiteral(":delete_trashed"), settings.deleteTrashed());
}

// Takes the profile id from the folder object, so an edit can move a folder to another profile if
// that field was changed.
void bindCustomFolder(QSqlQuery &query, const CustomFolder &folder)
{
    query.bindValue(QStringLiteral(":profile_id"), folder.profileId());
    query.bindValue(QStringLiteral(":name"), folder.name());
    query.bindValue(QStringLiteral(":email_filter"), folder.emailFilter());
}

// Positions of the named columns in an executed statement (-1 when missing).
struct Columns
{
    // The record describes the result columns, so the query must have been executed before this is
    // built. It is kept as a copy and serves every row of that result.
    explicit Columns(const QSqlQuery &query)
        : m_record(query.record())
    {
    }
    // For SELECT id, name, email_filter, asking for "name" gives 1 and asking for "profile_id"
    // gives -1, which valueAt then turns into NULL.
    int operator()(const char *name) const { return m_record.indexOf(QLatin1String(name)); }

private:
    QSqlRecord m_record;
};

// A value by position; a missing column reads as NULL.
QVariant valueAt(const QSqlQuery &query, int position)
{
    // The empty QVariant converts to 0, false or an empty string, so readers can be used on
    // statements that select only some of the columns. The query must stand on a row when the
    // position is valid.
    return position < 0 ? QVariant() : query.value(position);
}

// Statements whose failure shows only in their result: prepared and run
// without the query-error report.
bool runUnreported(QSqlQuery &query, const QString &statement, const std::function<void(QSqlQuery &)> &bind)
{
    // On failure the bind callback is not called. On success it runs before this function returns,
    // which is why callers may capture their arguments by reference.
    if (!query.prepare(statement))
        return false;
    // Binding has to follow prepare, because the placeholders belong to the prepared statement.
    // The query stays with the caller, who reads rows or the new id from it afterwards.
    bind(query);
    return query.exec();
}

// Works for each folder SELECT here, including those that omit a column the caller already knows.
// An omitted id or profile_id comes out as 0, and the caller must then fill it in.
CustomFolder readCustomFolder(const QSqlQuery &query, const Columns &columns)
{
    CustomFolder folder;
    folder.setId(valueAt(query, columns("id")).toInt());
    folder.setProfileId(valueAt(query, columns("profile_id")).toInt());
    folder.setName(valueAt(query, columns("name")).toString());
    folder.setEmailFilter(valueAt(query, columns("email_filter")).toString());
    return folder;
}

} // namespace

// ---- Accounts

QList<Profile> DbManager::profilesFromQuery(QSqlQuery *query)
{
    QList<Profile> profiles;
    // Positions are looked up once before the loop, so the name search is not repeated for each
    // row.
    const Columns columns(*query);
    const int id = columns("id");
    const int profileName = columns("profile_name");
    const int firstName = columns("first_name");
    const int lastName = columns("last_name");
    const int email = columns("email");
    const int isNorvaneMail = columns("is_norvane_mail");
    const int isActiveProfile = columns("is_active_profile");
    const int signatureNew = columns("signature_id_new_messages");
    const int signatureReplies = columns("signature_id_replies_forwards");
    const int type = columns("type");
    // Expects a query that was executed but not yet advanced: the first next() moves to the first
    // row, so a caller that had already called next() would lose that row. The loop uses up the
    // result, and forward-only queries cannot be rewound.
    while (query->next()) {
        Profile profile;
        profile.setId(valueAt(*query, id).toInt());
        profile.setProfileName(valueAt(*query, profileName).toString());
        profile.setFirstName(valueAt(*query, firstName).toString());
        profile.setLastName(valueAt(*query, lastName).toString());
        profile.setEmail(valueAt(*query, email).toString());
        // toBool() reads both forms of a stored flag: the number 0 and the word 'false' give
        // false, while 1 and 'true' give true. This matches the test built by flagIsSet.
        profile.setIsNorvaneMail(valueAt(*query, isNorvaneMail).toBool());
        profile.setIsActiveProfile(valueAt(*query, isActiveProfile).toBool());
        profile.setSignatureIdNewMessages(valueAt(*query, signatureNew).toInt());
        profile.setSignatureIdRepliesForwards(valueAt(*query, signatureReplies).toInt());
        profile.setType(valueAt(*query, type).toInt());
        profiles.append(profile);
    }
    return profiles;
}

// A failed statement and a table without active accounts both give an empty list; only ok tells
// them apart.
QList<Profile> DbManager::activeProfilesList(bool *ok)
{
    QSqlQuery query(m_db);
    // Rows are read once from front to back, so the driver need not keep earlier ones. The mode
    // must be set before the statement is prepared and executed.
    query.setForwardOnly(true);
    const bool result = runUnreported(query,
        QLatin1String(kProfileColumns) + QStringLiteral(" WHERE ") + flagIsSet("is_active_profile"),
        [](QSqlQuery &) {});
    Utils::setOk(ok, result);
    return result ? profilesFromQuery(&query) : QList<Profile>();
}

// Both flags must be set, so a row with is_norvane_mail = 1 and is_active_profile = 0 is left out.
QList<Profile> DbManager::activeNorvaneProfilesList(bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runUnreported(query,
        QLatin1String(kProfileColumns) + QStringLiteral(" WHERE ") + flagIsSet("is_norvane_mail")
            + QStringLiteral(" AND ") + flagIsSet("is_active_profile"),
        [](QSqlQuery &) {});
    Utils::setOk(ok, result);
    return result ? profilesFromQuery(&query) : QList<Profile>();
}

QList<Profile> DbManager::profilesList(bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Unlike the two filtered lists, this one goes through the helpers that receive Q_FUNC_INFO.
    // Execution is tried only if the statement could be prepared.
    bool result = prepareQuery(query, QLatin1String(kProfileColumns), Q_FUNC_INFO);
    if (result)
        result = execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? profilesFromQuery(&query) : QList<Profile>();
}

// An unknown id is not an error: ok reports success and the result is a default Profile. Callers
// that need to know whether the account exists must look at the returned object.
Profile DbManager::profile(int id, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query, QLatin1String(kProfileColumns) + QStringLiteral(" WHERE id = :id"),
        { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    const QList<Profile> rows = result ? profilesFromQuery(&query) : QList<Profile>();
    return rows.isEmpty() ? Profile() : rows.first();
}

Profile DbManager::profileByEmail(const QString &email, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query, QLatin1String(kProfileColumns) + QStringLiteral(" WHERE email = :email"),
        { { QStringLiteral(":email"), email } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    // The statement has no ORDER BY or LIMIT, so if several accounts shared an address, the first
    // row the database delivers would be returned.
    const QList<Profile> rows = result ? profilesFromQuery(&query) : QList<Profile>();
    return rows.isEmpty() ? Profile() : rows.first();
}

bool DbManager::addProfile(Profile *profile)
{
    // Declared before the query, so it is destroyed after it: the statement is finished and
    // released while the turn is still held. The other writing methods keep the same order.
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query,
            QStringLiteral("INSERT INTO profile(profile_name, first_name, last_name, email, is_norvane_mail, "
                           "is_active_profile, signature_id_new_messages, signature_id_replies_forwards, type) "
                           "VALUES (:profile_name, :first_name, :last_name, :email, :is_norvane_mail, "
                           ":is_active_profile, :signature_id_new_messages, :signature_id_replies_forwards, :type)"),
            Q_FUNC_INFO)) {
        // The object belongs to the caller and could carry an id from earlier use; 0 makes clear
        // that no row stands behind it.
        profile->setId(0);
        return false;
    }
    bindProfile(query, *profile);
    return execInsert(query, profile, Q_FUNC_INFO);
}

bool DbManager::editProfile(const Profile &profile)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // Replaces all columns of the row, not just the changed ones. Pass a complete Profile,
    // normally one that was read first, since fields left at their defaults overwrite the stored
    // values.
    if (!prepareQuery(query,
            QStringLiteral("UPDATE profile SET profile_name = :profile_name, first_name = :first_name, last_name = "
                           ":last_name, email = :email, is_norvane_mail = :is_norvane_mail, is_active_profile = "
                           ":is_active_profile, signature_id_new_messages = :signature_id_new_messages, "
                           "signature_id_replies_forwards = :signature_id_replies_forwards, type = :type WHERE id = "
                           ":id"),
            Q_FUNC_INFO))
        return false;
    bindProfile(query, profile);
    // The id only selects the row and is never changed by the statement. It is bound here because
    // bindProfile leaves it out.
    query.bindValue(QStringLiteral(":id"), profile.id());
    return execQuery(query, Q_FUNC_INFO);
}

bool DbManager::removeProfileById(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // The statement names only the profile table. Settings and folders are keyed by profile_id and
    // have their own removal methods below.
    return runStatement(
        query, QStringLiteral("DELETE FROM profile WHERE id = :id"), { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
}

// ---- Server settings

bool DbManager::addConnectionSettings(ConnectionSettings *settings)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query,
            QStringLiteral("INSERT INTO connection_settings(profile_id, protocol, direction, host, port, username, "
                           "password, connection_type) VALUES (:profile_id, :protocol, :direction, :host, :port, "
                           ":username, :password, :connection_type)"),
            Q_FUNC_INFO)) {
        // Same rule as in addProfile: after a failed prepare the object must not keep an id that
        // looks like a stored row.
        settings->setId(0);
        return false;
    }
    bindConnectionSettings(query, *settings);
    return execInsert(query, settings, Q_FUNC_INFO);
}

ConnectionSettings DbManager::connectionSettings(int profileId, ConnectionSettings::Direction direction, bool *ok)
{
    ConnectionSettings settings;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, protocol, host, port, username, password, connection_type FROM "
                       "connection_settings WHERE (profile_id = :profile_id) AND (direction = :direction)"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":direction"), int(direction) } },
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    // With no matching row the default object is returned untouched, so not even the profile id
    // and direction asked for are filled in, although ok reports success. If several rows match,
    // only the first is read.
    if (!result || !query.next())
        return settings;
    const Columns columns(query);
    settings.setId(valueAt(query, columns("id")).toInt());
    // Profile id and direction are not in the SELECT; the WHERE clause fixes them, so the
    // arguments are the values of the row.
    settings.setProfileId(profileId);
    settings.setDirection(int(direction));
    settings.setProtocol(valueAt(query, columns("protocol")).toInt());
    settings.setHost(valueAt(query, columns("host")).toString());
    settings.setPort(valueAt(query, columns("port")).toInt());
    settings.setUsername(valueAt(query, columns("username")).toString());
    settings.setPassword(valueAt(query, columns("password")).toString());
    settings.setConnectionType(valueAt(query, columns("connection_type")).toInt());
    return settings;
}

QList<ConnectionSettings> DbManager::connectionSettingsList(int profileId, bool *ok)
{
    QList<ConnectionSettings> list;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, protocol, direction, host, port, username, password, connection_type FROM "
                       "connection_settings WHERE profile_id = :profile_id"),
        { { QStringLiteral(":profile_id"), profileId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return list;
    // Built once after execution and before the first next(), so one lookup of positions serves
    // all the rows.
    const Columns columns(query);
    const int id = columns("id");
    const int protocol = columns("protocol");
    const int direction = columns("direction");
    const int host = columns("host");
    const int port = columns("port");
    const int username = columns("username");
    const int password = columns("password");
    const int connectionType = columns("connection_type");
    while (query.next()) {
        // The arguments are matched by position, and protocol, direction, port and connection type
        // are all ints, so two swapped values would still compile. The profile id comes from the
        // argument, as it is not selected.
        list.append(ConnectionSettings(valueAt(query, id).toInt(), profileId, valueAt(query, protocol).toInt(),
            valueAt(query, direction).toInt(), valueAt(query, host).toString(), valueAt(query, port).toInt(),
            valueAt(query, username).toString(), valueAt(query, password).toString(),
            valueAt(query, connectionType).toInt()));
    }
    return list;
}

bool DbManager::editConnectionSettings(const ConnectionSettings &settings)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // The result tells only whether the statement ran. An id that matches no row changes nothing
    // and still returns true.
    return runUnreported(query,
        QStringLiteral("UPDATE connection_settings SET profile_id = :profile_id, protocol = :protocol, direction = "
                       ":direction, host = :host, port = :port, username = :username, password = :password, "
                       "connection_type = :connection_type WHERE id = :id"),
        [&settings](QSqlQuery &q) {
            // All columns including profile_id and password are written back, so settings must be
            // complete; an empty password in the object replaces the stored one.
            bindConnectionSettings(q, settings);
            q.bindValue(QStringLiteral(":id"), settings.id());
        });
}

bool DbManager::removeConnectionSettingsByProfileId(int profileId)
{
    WriteTurn turn(m_db);
    logger.trace() << Q_FUNC_INFO << "Start Removing Connection Settings for profile with id =" << profileId;
    QSqlQuery query(m_db);
    // Filters on the profile alone, so the rows for every direction go at once. Having no rows to
    // delete counts as success.
    const bool result
        = runUnreported(query, QStringLiteral("DELETE FROM connection_settings WHERE profile_id = :profile_id"),
            [profileId](QSqlQuery &q) { q.bindValue(QStringLiteral(":profile_id"), profileId); });
    // runUnreported gives no report of its own, so the outcome is logged here.
    if (result)
        logger.trace() << Q_FUNC_INFO << "Done. Connection Settings are removed from DB.";
    else
        logger.error() << Q_FUNC_INFO << "Failed to remove Connections Settings from DB.";
    return result;
}

// ---- Clean-up settings

bool DbManager::addOtherSettings(OtherSettings *settings)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query,
            QStringLiteral("INSERT INTO other_settings(profile_id, delete_after, delete_after_days, delete_trashed) "
                           "VALUES (:profile_id, :delete_after, :delete_after_days, :delete_trashed)"),
            Q_FUNC_INFO)) {
        // Clears a stale id, since no row was stored.
        settings->setId(0);
        return false;
    }
    bindOtherSettings(query, *settings);
    return execInsert(query, settings, Q_FUNC_INFO);
}

// The SELECT returns profile_id, so the field is filled from the row. When the profile has no row,
// the default object comes back with ok reporting success, and its profile id is not the one asked
// for.
OtherSettings DbManager::otherSettings(int profileId, bool *ok)
{
    OtherSettings settings;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, profile_id, delete_after, delete_after_days, delete_trashed FROM other_settings "
                       "WHERE (profile_id = :profile_id)"),
        { { QStringLiteral(":profile_id"), profileId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result || !query.next())
        return settings;
    const Columns columns(query);
    settings.setId(valueAt(query, columns("id")).toInt());
    settings.setProfileId(valueAt(query, columns("profile_id")).toInt());
    // Converted with toBool(), so flags stored as words and flags stored as numbers read the same.
    settings.setDeleteAfter(valueAt(query, columns("delete_after")).toBool());
    settings.setDeleteAfterDays(valueAt(query, columns("delete_after_days")).toInt());
    settings.setDeleteTrashed(valueAt(query, columns("delete_trashed")).toBool());
    return settings;
}

bool DbManager::editOtherSettings(const OtherSettings &settings)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // The row is chosen by its own id, while profile_id is among the values written. Changing the
    // profile id in the object therefore hands the row to another profile instead of looking up
    // that profile's settings.
    return runUnreported(query,
        QStringLiteral("UPDATE other_settings SET profile_id = :profile_id, delete_after = :delete_after, "
                       "delete_after_days = :delete_after_days, delete_trashed = :delete_trashed WHERE id = :id"),
        [&settings](QSqlQuery &q) {
            bindOtherSettings(q, settings);
            q.bindValue(QStringLiteral(":id"), settings.id());
        });
}

bool DbManager::removeOtherSettingsByProfileId(int profileId)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // True means the DELETE ran, even if the profile had no settings row.
    return runUnreported(query, QStringLiteral("DELETE FROM other_settings WHERE profile_id = :profile_id"),
        [profileId](QSqlQuery &q) { q.bindValue(QStringLiteral(":profile_id"), profileId); });
}

// ---- Application settings

ApplicationSettings DbManager::applicationSettings(bool *ok)
{
    // Stays at its defaults if the statement fails or the table is empty; only in the first case
    // does ok report failure.
    ApplicationSettings settings;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query,
        QStringLiteral("SELECT check_inbox_time, check_outbox_time, is_remote_content_allowed FROM app_settings"),
        Q_FUNC_INFO);
    if (result)
        result = execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return settings;
    const Columns columns(query);
    const int inbox = columns("check_inbox_time");
    const int outbox = columns("check_outbox_time");
    const int remote = columns("is_remote_content_allowed");
    // The table holds one row; should it hold more, the last one wins.
    while (query.next()) {
        settings.setCheckInboxTime(valueAt(query, inbox).toInt());
        settings.setCheckOutboxTime(valueAt(query, outbox).toInt());
        settings.setIsRemoteContentAllowed(valueAt(query, remote).toBool());
    }
    return settings;
}

bool DbManager::editApplicationSettings(const ApplicationSettings &settings)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // Has no WHERE clause, so it updates every row in the table; should there be more than one,
    // they all end up alike and applicationSettings reads the same values from whichever comes
    // last. On an empty table it inserts nothing, yet still returns true.
    return runUnreported(query,
        QStringLiteral("UPDATE app_settings SET check_inbox_time = :check_inbox_time, check_outbox_time = "
                       ":check_outbox_time, is_remote_content_allowed = :is_remote_content_allowed"),
        [&settings](QSqlQuery &q) {
            q.bindValue(QStringLiteral(":check_inbox_time"), settings.checkInboxTime());
            q.bindValue(QStringLiteral(":check_outbox_time"), settings.checkOutboxTime());
            q.bindValue(QStringLiteral(":is_remote_content_allowed"), settings.isRemoteContentAllowed());
        });
}

// ---- User folders

bool DbManager::addCustomFolder(CustomFolder *folder)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    const bool result = runUnreported(query,
        QStringLiteral("INSERT INTO custom_folder(profile_id, name, email_filter) VALUES (:profile_id, :name, "
                       ":email_filter)"),
        [folder](QSqlQuery &q) { bindCustomFolder(q, *folder); });
    // The new id is read while the turn is still held, so no other writer that waits for its turn
    // can insert in between. It is read only after success; otherwise the object gets 0, as in the
    // other add methods.
    folder->setId(result ? query.lastInsertId().toInt() : 0);
    return result;
}

CustomFolder DbManager::customFolder(int id, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runUnreported(query,
        QStringLiteral("SELECT profile_id, name, email_filter FROM custom_folder WHERE id = :id"),
        [id](QSqlQuery &q) { q.bindValue(QStringLiteral(":id"), id); });
    Utils::setOk(ok, result);
    if (!result || !query.next())
        return CustomFolder();
    // The SELECT omits id, so readCustomFolder sets it to 0. For folder 7, the next line replaces
    // that 0 with 7.
    CustomFolder folder = readCustomFolder(query, Columns(query));
    folder.setId(id);
    return folder;
}

CustomFolder DbManager::customFolderByEmailFilter(int profileId, const QString &emailFilter, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Compares the whole filter text for equality within one profile, so the same filter under
    // another profile is not found. If several folders match, only the first row is used.
    const bool result = runUnreported(query,
        QStringLiteral("SELECT id, profile_id, name, email_filter FROM custom_folder WHERE profile_id = :profile_id "
                       "AND email_filter = :email_filter"),
        [&](QSqlQuery &q) {
            q.bindValue(QStringLiteral(":profile_id"), profileId);
            q.bindValue(QStringLiteral(":email_filter"), emailFilter);
        });
    Utils::setOk(ok, result);
    if (!result || !query.next())
        return CustomFolder();
    return readCustomFolder(query, Columns(query));
}

CustomFolder DbManager::customFolderByName(int profileId, const QString &name, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Names are looked up per profile, so two accounts can each have a folder of the same name
    // without being mixed up. The id is part of the SELECT, so nothing needs filling in
    // afterwards.
    const bool result = runUnreported(query,
        QStringLiteral("SELECT id, profile_id, name, email_filter FROM custom_folder WHERE profile_id = :profile_id "
                       "AND name = :name"),
        [&](QSqlQuery &q) {
            q.bindValue(QStringLiteral(":profile_id"), profileId);
            q.bindValue(QStringLiteral(":name"), name);
        });
    Utils::setOk(ok, result);
    if (!result || !query.next())
        return CustomFolder();
    return readCustomFolder(query, Columns(query));
}

QList<CustomFolder> DbManager::customFoldersList(int profileId, bool *ok)
{
    QList<CustomFolder> folders;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runUnreported(query,
        QStringLiteral("SELECT id, name, email_filter FROM custom_folder WHERE profile_id = :profile_id"),
        [profileId](QSqlQuery &q) { q.bindValue(QStringLiteral(":profile_id"), profileId); });
    Utils::setOk(ok, result);
    if (!result)
        return folders;
    const Columns columns(query);
    while (query.next()) {
        CustomFolder folder = readCustomFolder(query, columns);
        // profile_id is not selected and was read as 0; the WHERE clause guarantees that the
        // argument is the right value for each row.
        folder.setProfileId(profileId);
        folders.append(folder);
    }
    return folders;
}

bool DbManager::editCustomFolder(const CustomFolder &folder)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runUnreported(query,
        QStringLiteral("UPDATE custom_folder SET profile_id = :profile_id, name = :name, email_filter = "
                       ":email_filter WHERE id = :id"),
        [&folder](QSqlQuery &q) {
            // Binds the profile id, name and filter together, so renaming a folder also rewrites
            // its filter and owner from the object. Start from a folder that was read in full.
            bindCustomFolder(q, folder);
            q.bindValue(QStringLiteral(":id"), folder.id());
        });
}

bool DbManager::removeCustomFolder(int folderId, bool isDeleted)
{
    // One hold of the lock: no other statement runs between marking the
    // folder's messages and removing the folder.
    WriteTurn turn(m_db);
    // Marking comes first and its failure ends the method, so a folder is not deleted while its
    // messages are still unmarked. isDeleted is passed on unchanged and does not affect whether
    // the folder itself is removed.
    if (!setEmailsDeleteStateByCustomFolderId(folderId, isDeleted))
        return false;
    QSqlQuery query(m_db);
    return runUnreported(query, QStringLiteral("DELETE FROM custom_folder WHERE id = :id"),
        [folderId](QSqlQuery &q) { q.bindValue(QStringLiteral(":id"), folderId); });
}

bool DbManager::removeCustomFolderByProfileId(int profileId)
{
    WriteTurn turn(m_db);
    logger.trace() << Q_FUNC_INFO << "Start Removing Custom Folder for profile with id =" << profileId;
    QSqlQuery query(m_db);
    // Deletes the folder rows only. Unlike removeCustomFolder, it does not set the delete state of
    // the messages, so a caller that needs that must do it separately.
    const bool result = runUnreported(query, QStringLiteral("DELETE FROM custom_folder WHERE profile_id = :profile_id"),
        [profileId](QSqlQuery &q) { q.bindValue(QStringLiteral(":profile_id"), profileId); });
    if (result)
        logger.trace() << Q_FUNC_INFO << "Done. Custom folders removed from DB.";
    else
        logger.error() << Q_FUNC_INFO << "Failed to remove Custom folders from DB.";
    return result;
}

QList<Profile> DbManager::profileOrAll(int profileId, bool *ok)
{
    // 0 stands for all accounts, the same value the add methods leave in an object without a
    // stored row. So profileOrAll(0, &ok) lists every account and profileOrAll(5, &ok) looks up
    // only account 5.
    if (profileId == 0)
        return profilesList(ok);
    const Profile profile = this->profile(profileId, ok);
    // ok is read here as well as passed on, so it must point to a bool whenever a single account
    // is requested.
    return *ok ? QList<Profile> { profile } : QList<Profile>();
}

// The schema of a new database and its default rows.

#include "DbManager.h"

#include "NamedLogger.h"

#include <QMutexLocker>
#include <QSqlQuery>

// Builds the tables of an empty database and fills in the rows it starts with. createTables() runs
// the CREATE statements in list order on the connection it is given and records the schema version
// last, once all tables exist. The methods that add default rows work on m_db instead and need
// those tables first, but do not depend on each other. A failed step ends its method with false,
// and that method does not undo the steps before it.
static NamedLogger logger("DbManager");

namespace {

// In creation order; an upgraded database reaches the same tables and columns.
const QStringList kCreateTables = {
    QStringLiteral("CREATE TABLE [profile] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_name] [VARCHAR(100)] NOT NULL, "
                   "[first_name] [VARCHAR(50)], "
                   "[last_name] [VARCHAR(50)], "
                   "[email] [VARCHAR(100)] NOT NULL, "
                   "[is_norvane_mail] BOOLEAN NOT NULL DEFAULT 0, "
                   "[is_active_profile] BOOLEAN NOT NULL DEFAULT 1, "
                   "[signature_id_new_messages] integer DEFAULT 0, "
                   "[signature_id_replies_forwards] integer DEFAULT 0, "
                   "[type] integer DEFAULT 0, "
                   "CONSTRAINT [u_email] UNIQUE ([email]))"),
    QStringLiteral("CREATE TABLE [custom_folder] ("
                   "[id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_id] integer NOT NULL CONSTRAINT [fk_profile_custom_folder] REFERENCES [profile]([id]) "
                   "ON DELETE CASCADE, "
                   "[name] [VARCHAR(100)] NOT NULL, "
                   "[email_filter] [VARCHAR(200)])"),
    QStringLiteral("CREATE TABLE [email] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_id] integer NOT NULL CONSTRAINT [fk_profile_email] REFERENCES [profile]([id]) "
                   "ON DELETE CASCADE, "
                   "[custom_folder_id] integer CONSTRAINT [fk_custom_folder_email] REFERENCES [custom_folder]([id]) "
                   "ON DELETE SET NULL, "
                   "[from_address] [varchar(100)], "
                   "[subject] [varchar(100)], "
                   "[email_text] TEXT, "
                   "[email_html] TEXT, "
                   "[sending_date] DATETIME, "
                   "[received_date] DATETIME, "
                   "[is_read] BOOLEAN NOT NULL DEFAULT 0, "
                   "[is_deleted] BOOLEAN NOT NULL DEFAULT 0, "
                   "[is_marked] BOOLEAN NOT NULL DEFAULT 0, "
                   "[is_spam] BOOLEAN NOT NULL DEFAULT 0, "
                   "[is_locked] BOOLEAN NOT NULL DEFAULT 0, "
                   "[is_completely_removed] BOOLEAN NOT NULL DEFAULT 0, "
                   "[type] integer NOT NULL, "
                   "[key] varchar(64), "
                   "[importance] integer DEFAULT 1, "
                   "[is_remote_content_blocked] BOOLEAN DEFAULT 0, "
                   "[hdr_message_id] TEXT, "
                   "[hdr_in_reply_to] TEXT, "
                   "[hdr_references] TEXT)"),
    QStringLiteral("CREATE TABLE [address_book] ("
                   "[id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[name] varchar(100) NOT NULL, "
                   "[is_collected] BOOLEAN NOT NULL DEFAULT 0, "
                   "CONSTRAINT [u_name] UNIQUE ([name]))"),
    QStringLiteral("CREATE TABLE [contact] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[address_book_id] integer CONSTRAINT [fk_address_book_contact] REFERENCES [address_book]([id]) "
                   "ON DELETE CASCADE, "
                   "[first_name] varchar(100), "
                   "[middle_name] varchar(100), "
                   "[last_name] varchar(100), "
                   "[company] varchar(100), "
                   "[job_title] varchar(100), "
                   "[email_home] varchar(50) NOT NULL, "
                   "[email_work] varchar(50), "
                   "[email_other] varchar(50), "
                   "[display_as] varchar(100), "
                   "[phone_number_work] varchar(20), "
                   "[phone_number_mobile] varchar(20), "
                   "[phone_number_home] varchar(20), "
                   "[phone_number_other] varchar(20), "
                   "[fax] varchar(20), "
                   "[pager] varchar(20), "
                   "[address] varchar(255), "
                   "[notes] TEXT, "
                   "CONSTRAINT [u_address_book_id_email_home] UNIQUE ([address_book_id], [email_home]))"),
    QStringLiteral("CREATE TABLE [address] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[email_id] integer NOT NULL CONSTRAINT [fk_email_address] REFERENCES [email]([id]) "
                   "ON DELETE CASCADE, "
                   "[address] [varchar(100)] NOT NULL, "
                   "[alias] [varchar(100)], "
                   "[type] integer NOT NULL)"),
    QStringLiteral("CREATE TABLE [attachment] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[email_id] integer NOT NULL CONSTRAINT [fk_email_attachment] REFERENCES [email]([id]) "
                   "ON DELETE CASCADE, "
                   "[relative_file_path] [varchar(255)] NOT NULL, "
                   "[name] [VARCHAR(1000)], "
                   "[is_fetched] BOOLEAN NOT NULL DEFAULT 0, "
                   "[type] integer NOT NULL)"),
    QStringLiteral("CREATE TABLE [connection_settings] ("
                   "[id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_id] integer NOT NULL CONSTRAINT [fk_profile_connection_settings] "
                   "REFERENCES [profile]([id]) ON DELETE CASCADE, "
                   "[protocol] INTEGER NOT NULL, "
                   "[direction] INTEGER NOT NULL, "
                   "[host] [varchar(50)] NOT NULL, "
                   "[port] integer NOT NULL, "
                   "[username] [VARCHAR(100)] NOT NULL, "
                   "[password] [VARCHAR(50)] NOT NULL, "
                   "[connection_type] integer NOT NULL, "
                   "CONSTRAINT [u_profile_id_direction] UNIQUE ([profile_id], [direction]))"),
    QStringLiteral("CREATE TABLE [uuid] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_id] integer NOT NULL CONSTRAINT [fk_profile_uuid] REFERENCES [profile]([id]) "
                   "ON DELETE CASCADE, "
                   "[email_id] integer CONSTRAINT [fk_email_uuid] REFERENCES [email]([id]) ON DELETE SET NULL, "
                   "[uuid] [VARCHAR(30)] NOT NULL, "
                   "[decrypt_failed] BOOLEAN NOT NULL DEFAULT 0, "
                   "[mime_file] VARCHAR(100), "
                   "[download_date] DATETIME, "
                   "[deleted_from_server] BOOLEAN NOT NULL DEFAULT 0)"),
    QStringLiteral("CREATE TABLE [public_key] ("
                   "[id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[email_id] INTEGER CONSTRAINT [fk_email_public_key] REFERENCES [email]([id]) ON DELETE CASCADE, "
                   "[key_pem] [VARCHAR(1000)])"),
    QStringLiteral("CREATE TABLE [signatures] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[name] [VARCHAR(200)], "
                   "[html] [TEXT])"),
    QStringLiteral("CREATE TABLE [signature_images] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[signature_id] integer NOT NULL CONSTRAINT [fk_signatures_images] REFERENCES [signatures]([id]) "
                   "ON DELETE CASCADE, "
                   "[relative_file_path] [varchar(255)] NOT NULL, "
                   "[name] [VARCHAR(1000)])"),
    QStringLiteral("CREATE TABLE [app_settings] ("
                   "[check_inbox_time] integer NOT NULL DEFAULT 300, "
                   "[check_outbox_time] integer NOT NULL DEFAULT 300, "
                   "[db_migrated] integer NOT NULL DEFAULT 1, "
                   "[files_migrated] integer NOT NULL DEFAULT 1, "
                   "[is_remote_content_allowed] BOOLEAN DEFAULT 0)"),
    QStringLiteral("CREATE TABLE [spam_address] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[email] varchar(50) NOT NULL UNIQUE, "
                   "[email_original] varchar(50))"),
    QStringLiteral("CREATE TABLE [other_settings] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_id] integer NOT NULL CONSTRAINT [fk_profile_other_settings] REFERENCES [profile]([id]) "
                   "ON DELETE CASCADE, "
                   "[delete_after] BOOLEAN NOT NULL DEFAULT 0, "
                   "[delete_after_days] integer NOT NULL DEFAULT 14, "
                   "[delete_trashed] BOOLEAN NOT NULL DEFAULT 0, "
                   "CONSTRAINT [u_profile_id] UNIQUE ([profile_id]))"),
    QStringLiteral("CREATE TABLE [import_servers] ("
                   "[id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[host] [VARCHAR(1000)])"),
    QStringLiteral("CREATE TABLE [contact_groups] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[address_book_id] integer CONSTRAINT [fk_address_book_contact_group] "
                   "REFERENCES [address_book]([id]) ON DELETE CASCADE, "
                   "[group_name] varchar(100) NOT NULL, "
                   "[contact_ids] varchar(1000))"),
    QStringLiteral("CREATE TABLE [download_refusal] ("
                   "[id] integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                   "[profile_id] integer NOT NULL CONSTRAINT [fk_profile_download_refusal] "
                   "REFERENCES [profile]([id]) ON DELETE CASCADE, "
                   "[uuid] [VARCHAR(30)] NOT NULL, "
                   "[reason] integer NOT NULL, "
                   "[runs] integer NOT NULL DEFAULT 1, "
                   "[size] integer NOT NULL DEFAULT 0, "
                   "[description] TEXT, "
                   "[told] BOOLEAN NOT NULL DEFAULT 0, "
                   "[refused_date] DATETIME, "
                   "CONSTRAINT [u_profile_id_uuid] UNIQUE ([profile_id], [uuid]))"),
};

// The only default book with is_collected set to 1. The constraint u_name makes book names unique,
// so this statement succeeds once per database and fails while a book of that name exists.
const QString kInsertCollectedAddressBook
    = QStringLiteral("INSERT INTO [address_book] ( name, is_collected) VALUES ( 'Collected Addresses', 1)");
// Leaves is_collected out, so the column's default 0 applies. In a freshly created table
// AUTOINCREMENT gives the collected book id 1 and this one id 2, which holds only while they are
// inserted in that order.
const QString kInsertPersonalAddressBook
    = QStringLiteral("INSERT INTO [address_book] ( name) VALUES ( 'Personal Address Book')");
// The three named values repeat the column defaults in CREATE TABLE, so changing a default there
// does not change a new database's row unless it is changed here too. db_migrated and
// files_migrated are not named and take their default 1: a new database starts with both flags
// set.
const QString kInsertApplicationSettings = QStringLiteral(
    "INSERT INTO app_settings(check_inbox_time, check_outbox_time, is_remote_content_allowed) VALUES (300, 300, 0)");

} // namespace

// Reads no member state and touches no database; addDefaultImportServers() does the storing.
// Changing a host or the order here without the upgrade step would make new and upgraded databases
// differ.
QStringList DbManager::defaultImportServers()
{
    // The same hosts, in the same order, as upgrade step 21 inserts.
    return { QStringLiteral("pop.gmail.com"), QStringLiteral("pop-mail.outlook.com"),
        QStringLiteral("pop.mail.yahoo.com"), QStringLiteral("pop.aol.com"), QStringLiteral("pop.gmx.com") };
}

// Expects a database without these tables: the statements have no IF NOT EXISTS, so a second run
// fails at [profile]. The foreign keys carry the removal rules, and SQLite applies them only on
// connections where foreign key enforcement is on. Deleting a profile then takes its folders,
// messages, settings and download records along, and the messages take their addresses,
// attachments and public keys. Deleting just a message keeps its uuid row with email_id set to
// NULL, so the record of the download outlives the message. Deleting a custom folder likewise
// keeps its messages and clears their custom_folder_id.
bool DbManager::createTables(QSqlDatabase &db)
{
    // Each table comes after the ones it references: [profile] and [custom_folder] before [email],
    // and [email] before [address] and [attachment]. A new table belongs after its parents to keep
    // the list readable in that order.
    for (const QString &statement : kCreateTables) {
        // A fresh query for each statement is destroyed at the end of the pass, so none of them is
        // still open when the version is written.
        QSqlQuery query(db);
        if (!execQuery(query, statement, Q_FUNC_INFO))
            return false;
    }
    // Reached only when all statements succeeded, so a half-built schema does not get the version
    // from here. The number vouches for the list: changing a table there calls for a higher
    // kDbVersion and a matching upgrade step, or databases created before and after the change
    // would carry the same version with different columns.
    return setDbVersion(db, kDbVersion);
}

// Meant for a database that has neither book yet. On a second call the unique name already rejects
// the collected book, so the method returns false without trying the personal one.
bool DbManager::addDefaultAddressBooks()
{
    // One turn covers both inserts, so the lock is not given up between the first book and the
    // second.
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!execQuery(query, kInsertCollectedAddressBook, Q_FUNC_INFO))
        return false;
    // The same query object takes the new statement text, which replaces the finished first
    // insert. If this one fails the result is false although the collected book was inserted.
    return execQuery(query, kInsertPersonalAddressBook, Q_FUNC_INFO);
}

// Call it once per database. app_settings has neither an id nor a unique constraint, so a second
// call would not fail but add a second settings row beside the first.
bool DbManager::addDefaultApplicationSettings()
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return execQuery(query, kInsertApplicationSettings, Q_FUNC_INFO);
}

// Takes no WriteTurn of its own; each host goes through addImportServer() separately. The table
// puts no unique constraint on host, so the schema itself does not reject a repeated one.
bool DbManager::addDefaultImportServers()
{
    const QStringList hosts = defaultImportServers();
    for (const QString &host : hosts) {
        // Stops at the first failure. If the third host fails, pop.gmail.com and
        // pop-mail.outlook.com have already been added, the last two are not tried, and the caller
        // gets false, so false does not mean that nothing was stored.
        if (!addImportServer(host))
            return false;
    }
    return true;
}

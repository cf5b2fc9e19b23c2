/*
 * Sets up a store on disk for a test, removes it afterwards, and turns contacts into the table the
 * export reads. Store owns the database object, and its add methods wrap that object's calls,
 * giving 0 or false on failure. Attachment bytes are first written to an encrypted file, and the
 * row keeps the relative path. Contacts are handled as 17 fields in one fixed order, which
 * addContact, contactFields and contactsHeader have to share.
 */
#pragma once

// A store with one account to export, shared by the export tests and the
// export benchmark. Attachment files are written the way the store keeps
// them (encrypted with the application key).

#include "Address.h"
#include "Attachment.h"
#include "Contact.h"
#include "CryptFileDevice.h"
#include "CustomFolder.h"
#include "DbManager.h"
#include "Email.h"
#include "PasswordHolder.h"
#include "Profile.h"
#include "QxtCsvModel.h"
#include "Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>

namespace ExportTest {

// Both the password holder and the files written here use this value, so the code under test can
// decrypt what the fixture stored.
const QByteArray kAppPassword = "app password";

// A DbManager whose connection the fixture uses for raw statements.
class RawStore : public DbManager
{
public:
    // A failed statement is logged as a warning too, since several callers do not look at the
    // result.
    bool exec(const QString &statement)
    {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            qWarning() << "statement failed:" << statement << query.lastError();
            return false;
        }
        return true;
    }
    QSqlDatabase &db() { return m_db; }
};

// Removes the database's whole folder and the files folder, not just single files, so both paths
// must belong to the test run alone.
inline void resetStore()
{
    QDir(QFileInfo(DbManager::dbFilePath(QStringLiteral("db.dat"))).absolutePath()).removeRecursively();
    QDir(Utils::filesDir()).removeRecursively();
}

// Writes bytes as a stored file (encrypted with the application key) and
// returns its path relative to the files folder.
inline QString storeFile(const QByteArray &bytes)
{
    const QString path = Utils::newStorageFilePath();
    const QByteArray salt = PasswordHolder::deriveSalt(kAppPassword);
    CryptFileDevice file(path, kAppPassword, salt);
    // The steps stop at the first that fails. A failure is only logged and the path is still
    // returned, so it shows up later, when the file is read.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        qWarning() << "cannot write stored file" << path;
    file.close();
    // Cutting off exactly the files folder's length lets readers put the path together again as
    // filesDir() + relative path.
    return path.mid(Utils::filesDir().size());
}

class Store
{
public:
    Store()
    {
        // The order matters: old files go before the database object exists, since later this
        // would delete the database in use, and the password is set before that object is made.
        resetStore();
        PasswordHolder::instance()->setPassword(kAppPassword);
        m_db = new RawStore;
        // SQLite then does not wait for the disk at each commit, which makes filling the store
        // faster; a power cut could damage the database, which does not matter for a test.
        m_db->exec(QStringLiteral("PRAGMA synchronous = OFF"));
        m_db->init();
    }
    ~Store()
    {
        // The database object goes first, so that its files are no longer in use when their folder
        // is removed.
        delete m_db;
        resetStore();
    }
    // A copy would delete the same database object a second time.
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    RawStore &db() { return *m_db; }

    int addProfile(const QString &email, const QString &first, const QString &last)
    {
        Profile profile;
        profile.setProfileName(email);
        profile.setEmail(email);
        profile.setFirstName(first);
        profile.setLastName(last);
        // The id is read from the object after the call, because the database gives it out when
        // the row is stored.
        return m_db->addProfile(&profile) ? profile.id() : 0;
    }
    int addFolder(int profileId, const QString &name)
    {
        CustomFolder folder(0, profileId, name, QString());
        return m_db->addCustomFolder(&folder) ? folder.id() : 0;
    }
    // Taken by value, so the id set while storing does not reach the caller's message.
    int addEmail(Email email) { return m_db->addEmail(&email) ? email.id() : 0; }
    bool addAddress(int emailId, const QString &address, const QString &alias, int type)
    {
        Address row(0, emailId, address, alias, type);
        return m_db->addAddress(&row);
    }
    bool addAttachment(int emailId, const QString &name, int type, const QByteArray &bytes)
    {
        Attachment row(0, emailId, storeFile(bytes), name, type, true);
        return m_db->addAttachment(&row);
    }
    bool addContact(const QStringList &fields)
    {
        Contact contact;
        contact.setAddressBookId(1);
        // A list shorter than 17 gives an empty, non-null string for each missing field; a null
        // string that is in the list is passed on as it is.
        contact.setEmailHome(fields.value(0, QStringLiteral("")));
        contact.setFirstName(fields.value(1, QStringLiteral("")));
        contact.setMiddleName(fields.value(2, QStringLiteral("")));
        contact.setLastName(fields.value(3, QStringLiteral("")));
        contact.setCompany(fields.value(4, QStringLiteral("")));
        contact.setJobTitle(fields.value(5, QStringLiteral("")));
        contact.setEmailWork(fields.value(6, QStringLiteral("")));
        contact.setEmailOther(fields.value(7, QStringLiteral("")));
        contact.setDisplayAs(fields.value(8, QStringLiteral("")));
        contact.setPhoneNumberWork(fields.value(9, QStringLiteral("")));
        contact.setPhoneNumberMobile(fields.value(10, QStringLiteral("")));
        contact.setPhoneNumberHome(fields.value(11, QStringLiteral("")));
        contact.setPhoneNumberOther(fields.value(12, QStringLiteral("")));
        contact.setFax(fields.value(13, QStringLiteral("")));
        contact.setPager(fields.value(14, QStringLiteral("")));
        contact.setAddress(fields.value(15, QStringLiteral("")));
        contact.setNotes(fields.value(16, QStringLiteral("")));
        return m_db->addContact(&contact);
    }

private:
    RawStore *m_db = nullptr;
};

// The contacts table of the export's contacts page: column 0 the check box,
// then the contact fields in the contacts file's order, every row checked.
inline QStringList contactsHeader()
{
    return { QString(), "Email Home", "First Name", "Middle Name", "Last Name", "Company", "Job Title", "Email Work",
        "Email Other", "Display As", "Phone Work", "Phone Mobile", "Phone Home", "Phone Other", "Fax", "Pager",
        "Address", "Notes" };
}

// A contact's fields in the contacts file's order.
inline QStringList contactFields(const Contact &c)
{
    return { c.emailHome(), c.firstName(), c.middleName(), c.lastName(), c.company(), c.jobTitle(), c.emailWork(),
        c.emailOther(), c.displayAs(), c.phoneNumberWork(), c.phoneNumberMobile(), c.phoneNumberHome(),
        c.phoneNumberOther(), c.fax(), c.pager(), c.address(), c.notes() };
}

inline void fillContactsModel(QxtCsvModel *model, const QList<Contact> &contacts)
{
    // One column for the check box and 17 for the contact fields, so field 0 goes to column 1 and
    // field 16 to column 17.
    model->insertColumns(0, 18);
    model->setHeaderData(contactsHeader());
    for (const Contact &c : contacts) {
        const int row = model->rowCount();
        model->insertRows(row, 1);
        model->setChecked(row, Qt::Checked);
        const QStringList fields = contactFields(c);
        for (int i = 0; i < fields.size(); ++i)
            model->setData(model->index(row, i + 1), fields.at(i), Qt::EditRole);
    }
}

} // namespace ExportTest

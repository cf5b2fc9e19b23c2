/*
 * Turns an address-book export in comma-separated form into Contact objects. parseCsvFile() drives
 * the work: CsvText hands out the records in turn, readColumnIndexes() makes the first into a map
 * from contact field to column, and fillContact() applies that map to each later row. The map
 * stays in the object between calls, so a header has to be read before fillContact() can set
 * anything. splitCsvLine() serves the overload that takes the header as one string.
 */
#include "CsvContactsApi.h"

#include "Contact.h"
#include "NamedLogger.h"

#include <QBuffer>
#include <QFile>

namespace {

NamedLogger logger("CsvContactsApi");

// The values index the rows of headerNames and are the keys of m_columnIndexes, so a new field
// goes before KeyCount, with its row at the same place.
enum FieldKey { FirstName, MiddleName, LastName, EmailHome, EmailWork, EmailOther, KeyCount };

// The header names, in lower case, that select each field; the first match
// decides. The last of each e-mail key is the name the client's own contacts
// file (the account archive's) gives that column.
const char *const headerNames[KeyCount][5] = {
    { "first name", "given name", "first", nullptr, nullptr },
    { "middle name", "additional name", "middle", nullptr, nullptr },
    { "last name", "family name", "last", nullptr, nullptr },
    { "e-mail address", "e-mail 1 - value", "primary email", "email", "email home" },
    { "e-mail 2 address", "e-mail 2 - value", "secondary email", "alternate email 1", "email work" },
    { "e-mail 3 address", "e-mail 3 - value", "alternate email 2", "email other", nullptr },
};

int keyOfHeader(const QString &cell)
{
    // The whole cell has to match: "E-Mail Address" gives EmailHome, while a name with a blank
    // before it gives -1 and its column is ignored.
    const QString name = cell.toLower();
    for (int key = 0; key < KeyCount; ++key) {
        for (const char *candidate : headerNames[key]) {
            if (candidate && name == QLatin1String(candidate))
                return key;
        }
    }
    return -1;
}

bool isBlank(const QStringList &record)
{
    // An empty line reads as one empty field; ",," reads as three and so counts as a row.
    return record.size() == 1 && record.first().isEmpty();
}

} // namespace

bool splitCsvLine(const QString &line, const QString &separator, QStringList *fields)
{
    if (line.isEmpty() || separator.isEmpty() || !fields)
        return false;
    // QBuffer works on this array without copying it, so the array has to outlive the buffer.
    QByteArray bytes = line.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvText text(&buffer, separator);
    QStringList read;
    // Only the first record is taken, and fields stays untouched when reading it fails.
    if (!text.readRecord(&read))
        return false;
    *fields += read;
    return true;
}

CsvContactsApi::CsvContactsApi(QObject *parent)
    : QObject(parent)
{
}

bool CsvContactsApi::parseCsvFile(const QString &path, QList<Contact *> *contacts, bool *hasContactsWithoutEmail)
{
    bool withoutEmail = false;
    // Cleared before the first return and set again only at the end, so a failed read reports
    // false even after rows without an address.
    if (hasContactsWithoutEmail)
        *hasContactsWithoutEmail = false;
    if (!contacts)
        return false;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger.error(this) << Q_FUNC_INFO << "Failed to open CSV file:" << path;
        return false;
    }
    if (file.atEnd()) {
        logger.error(this) << Q_FUNC_INFO << " CSV file is empty";
        return false;
    }

    CsvText text(&file);
    QStringList header;
    if (!text.readRecord(&header) || isBlank(header)) {
        if (text.error() == CsvText::RecordTooLong)
            logger.error(this) << Q_FUNC_INFO << "CSV header longer than" << CsvText::kMaxRecordLength << "bytes";
        else if (text.error() != CsvText::NoError)
            logger.error(this) << Q_FUNC_INFO << text.errorString();
        else
            logger.error(this) << Q_FUNC_INFO << "Can't parse column headers from CSV file";
        return false;
    }
    logger.debug(this) << "header: " << header;
    readColumnIndexes(header);
    logger.debug(this) << "CSV header parsed";

    QStringList fields;
    while (text.readRecord(&fields)) {
        // A blank line (often the last of a file) is no row.
        if (isBlank(fields))
            continue;
        auto *contact = new Contact;
        fillContact(fields, contact);
        // A NUL would cut an address short wherever it is used as C text.
        const QChar nul(0);
        if (contact->emailHome().contains(nul) || contact->emailWork().contains(nul)
            || contact->emailOther().contains(nul)) {
            logger.error(this) << Q_FUNC_INFO << "NUL character in an address field of a CSV row";
            delete contact;
            return false;
        }
        // Only the home address counts: a row with just a work address is dropped and raises the
        // flag.
        if (contact->emailHome().isEmpty()) {
            withoutEmail = true;
            delete contact;
        } else {
            contacts->append(contact);
        }
    }
    // readRecord() returns false at the end of the file as well as on failure; error() tells the
    // two apart.
    if (text.error() != CsvText::NoError) {
        logger.error(this) << Q_FUNC_INFO << text.errorString();
        return false;
    }
    if (hasContactsWithoutEmail)
        *hasContactsWithoutEmail = withoutEmail;
    return true;
}

bool CsvContactsApi::readColumnIndexes(const QString &header)
{
    m_columnIndexes.clear();
    QStringList cells;
    if (!splitCsvLine(header, QStringLiteral(","), &cells)) {
        logger.error(this) << Q_FUNC_INFO << "Can't parse column headers from CSV file";
        return false;
    }
    readColumnIndexes(cells);
    return true;
}

void CsvContactsApi::readColumnIndexes(const QStringList &cells)
{
    m_columnIndexes.clear();
    for (int i = 0; i < cells.size(); ++i) {
        const int key = keyOfHeader(cells.at(i));
        // A later column with the same key replaces the earlier one: with "First,Email,Primary
        // Email" the home address comes from column 2, not 1.
        if (key >= 0)
            m_columnIndexes.insert(key, i);
    }
}

void CsvContactsApi::fillContact(const QStringList &fields, Contact *contact)
{
    if (!contact)
        return;
    // Walks the map, not the row: cells in unmapped columns are skipped, and fields without a
    // column are not set.
    for (auto it = m_columnIndexes.constBegin(); it != m_columnIndexes.constEnd(); ++it) {
        // A row shorter than a mapped column leaves that field empty.
        const QString text = fields.value(it.value());
        switch (it.key()) {
        case FirstName:
            contact->setFirstName(text);
            break;
        case MiddleName:
            contact->setMiddleName(text);
            break;
        case LastName:
            contact->setLastName(text);
            break;
        case EmailHome:
            contact->setEmailHome(text);
            break;
        case EmailWork:
            contact->setEmailWork(text);
            break;
        case EmailOther:
            contact->setEmailOther(text);
            break;
        }
    }
}

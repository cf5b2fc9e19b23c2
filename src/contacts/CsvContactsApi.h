#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Contact;

// Splits one line at separator, keeping empty pieces; a separator inside
// double quotes stays in its field, and a field enclosed in double quotes
// loses the enclosing pair, each doubled quote inside becoming one. The fields
// are appended to fields. False for an empty line or separator.
bool splitCsvLine(const QString &line, const QString &separator, QStringList *fields);

// One line of bytes as UTF-8, or in the local 8-bit code page when it is not
// valid UTF-8.
QString textFromBytes(const QByteArray &bytes);

// Reads contacts files in comma-separated form as address books export them:
// the first line names the columns, recognised by their usual names in any
// letter case; every row with a home address becomes a Contact.
class CsvContactsApi : public QObject
{
    Q_OBJECT
public:
    explicit CsvContactsApi(QObject *parent = nullptr);

    // Appends one new Contact per row with a home address to contacts (the
    // caller owns them) and sets hasContactsWithoutEmail when a row had none.
    // False when the file cannot be opened, is empty, its header or a line
    // cannot be split, a quote is still open at its end, a record or a field
    // is longer than the bounds below, or an address field holds a NUL; the
    // contacts read before stay in the list.
    bool parseCsvFile(const QString &path, QList<Contact *> *contacts, bool *hasContactsWithoutEmail);
    bool readColumnIndexes(const QString &header);
    void fillContact(const QStringList &fields, Contact *contact);

    // The longest field, in characters, and the longest record (one row,
    // over all the lines a quoted field spans), in bytes.
    static constexpr int kMaxFieldLength = 64 * 1024;
    static constexpr int kMaxRecordLength = 1024 * 1024;

private:
    // Contact-field key (0 first name .. 5 other e-mail) to column index.
    QHash<int, int> m_columnIndexes;
};

#pragma once

#include "CsvText.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Contact;

// Splits one line at separator by the rules of CsvText, keeping empty
// fields, and appends the fields to fields. False for an empty line or
// separator, and for a line CsvText does not read (a quote left open).
bool splitCsvLine(const QString &line, const QString &separator, QStringList *fields);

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
    // The file is read by CsvText. False when the file cannot be opened, is
    // empty, its header is blank, CsvText fails on it (a quote open at its
    // end, a field, record or file over CsvText's bounds), or an address
    // field holds a NUL; the contacts read before stay in the list.
    bool parseCsvFile(const QString &path, QList<Contact *> *contacts, bool *hasContactsWithoutEmail);
    bool readColumnIndexes(const QString &header);
    void readColumnIndexes(const QStringList &cells);
    void fillContact(const QStringList &fields, Contact *contact);

    static constexpr int kMaxFieldLength = CsvText::kMaxFieldLength;
    static constexpr int kMaxRecordLength = CsvText::kMaxRecordLength;

private:
    // Contact-field key (0 first name .. 5 other e-mail) to column index.
    QHash<int, int> m_columnIndexes;
};

#include "CsvContactsApi.h"

#include "Contact.h"
#include "NamedLogger.h"

#include <QFile>
#include <QTextCodec>

namespace {

NamedLogger logger("CsvContactsApi");

enum FieldKey { FirstName, MiddleName, LastName, EmailHome, EmailWork, EmailOther, KeyCount };

// The header names, in lower case, that select each field; the first match decides.
const char *const headerNames[KeyCount][4] = {
    { "first name", "given name", "first", nullptr },
    { "middle name", "additional name", "middle", nullptr },
    { "last name", "family name", "last", nullptr },
    { "e-mail address", "e-mail 1 - value", "primary email", "email" },
    { "e-mail 2 address", "e-mail 2 - value", "secondary email", "alternate email 1" },
    { "e-mail 3 address", "e-mail 3 - value", "alternate email 2", nullptr },
};

int keyOfHeader(const QString &cell)
{
    const QString name = cell.toLower();
    for (int key = 0; key < KeyCount; ++key) {
        for (const char *candidate : headerNames[key]) {
            if (candidate && name == QLatin1String(candidate))
                return key;
        }
    }
    return -1;
}

// A record without the LF or CR LF that ended its last line, so that the
// last field carries no terminator and a last header name matches.
QString withoutLineEnd(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

bool splitCsvLine(const QString &line, const QString &separator, QStringList *fields)
{
    if (line.isEmpty() || separator.isEmpty() || !fields)
        return false;
    const QStringList pieces = line.split(separator, Qt::KeepEmptyParts);
    const QChar quote(QLatin1Char('"'));
    for (int i = 0; i < pieces.size(); ++i) {
        QString field = pieces.at(i);
        int quotes = field.count(quote);
        // A separator inside quotes joins the pieces again; an open quote
        // ends at the last piece.
        while (quotes % 2 == 1 && i + 1 < pieces.size()) {
            ++i;
            field += separator;
            field += pieces.at(i);
            quotes += pieces.at(i).count(quote);
        }
        if (field.size() >= 2 && field.startsWith(quote) && field.endsWith(quote)) {
            field = field.mid(1, field.size() - 2);
            field.replace(QLatin1String("\"\""), QLatin1String("\""));
        }
        fields->append(field);
    }
    return true;
}

QString textFromBytes(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    return QTextCodec::codecForLocale()->toUnicode(bytes);
}

CsvContactsApi::CsvContactsApi(QObject *parent)
    : QObject(parent)
{
}

bool CsvContactsApi::parseCsvFile(const QString &path, QList<Contact *> *contacts, bool *hasContactsWithoutEmail)
{
    const char *const signature = Q_FUNC_INFO;
    bool withoutEmail = false;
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
        file.close();
        return false;
    }

    // The header is UTF-8 whatever the rows are; a byte-order mark before it
    // is no part of the first name.
    QByteArray headerBytes = file.readLine(kMaxRecordLength + 2);
    if (headerBytes.size() > kMaxRecordLength) {
        logger.error(this) << Q_FUNC_INFO << "CSV header longer than" << kMaxRecordLength << "bytes";
        file.close();
        return false;
    }
    if (headerBytes.startsWith("\xEF\xBB\xBF"))
        headerBytes.remove(0, 3);
    const int zero = headerBytes.indexOf('\0');
    if (zero >= 0)
        headerBytes.truncate(zero);
    const QString header = withoutLineEnd(QString::fromUtf8(headerBytes));
    logger.debug(this) << "header: " << header;
    if (!readColumnIndexes(header)) {
        file.close();
        return false;
    }
    logger.debug(this) << "CSV header parsed";

    const QChar quote(QLatin1Char('"'));
    bool ok = true;
    while (ok && !file.atEnd()) {
        // A record is read line by line while a quote is open, up to its
        // bound: a quote that never closes does not pull the whole file in.
        qint64 recordBytes = 0;
        const auto nextLine = [&](QString *line) {
            const QByteArray bytes = file.readLine(kMaxRecordLength - recordBytes + 2);
            recordBytes += bytes.size();
            if (recordBytes > kMaxRecordLength) {
                logger.error(this) << signature << "CSV record longer than" << kMaxRecordLength << "bytes";
                return false;
            }
            *line = textFromBytes(bytes);
            return true;
        };
        QString record;
        if (!nextLine(&record)) {
            ok = false;
            break;
        }
        int quotes = record.count(quote);
        while (quotes % 2 == 1) {
            QString next;
            if (file.atEnd()) {
                logger.error(this) << Q_FUNC_INFO << "Quote still open at the end of the CSV file";
                ok = false;
                break;
            }
            if (!nextLine(&next)) {
                ok = false;
                break;
            }
            logger.debug(this) << "finding close quote: " << next;
            quotes += next.count(quote);
            record += next;
        }
        if (!ok)
            break;
        record = withoutLineEnd(record);
        // A blank line (often the last of a file) is no row.
        if (record.isEmpty())
            continue;
        QStringList fields;
        if (!splitCsvLine(record, QStringLiteral(","), &fields)) {
            logger.error(this) << Q_FUNC_INFO << "Can't parse csv line";
            ok = false;
            break;
        }
        logger.debug(this) << "parse line: " << record;
        for (const QString &field : qAsConst(fields)) {
            if (field.size() > kMaxFieldLength) {
                logger.error(this) << Q_FUNC_INFO << "CSV field longer than" << kMaxFieldLength << "characters";
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        auto *contact = new Contact;
        fillContact(fields, contact);
        // A NUL would cut an address short wherever it is used as C text.
        const QChar nul(0);
        if (contact->emailHome().contains(nul) || contact->emailWork().contains(nul)
            || contact->emailOther().contains(nul)) {
            logger.error(this) << Q_FUNC_INFO << "NUL character in an address field of a CSV row";
            delete contact;
            ok = false;
            break;
        }
        if (contact->emailHome().isEmpty()) {
            withoutEmail = true;
            delete contact;
        } else {
            contacts->append(contact);
        }
    }
    file.close();
    if (hasContactsWithoutEmail)
        *hasContactsWithoutEmail = withoutEmail;
    return ok;
}

bool CsvContactsApi::readColumnIndexes(const QString &header)
{
    m_columnIndexes.clear();
    QStringList cells;
    if (!splitCsvLine(header, QStringLiteral(","), &cells)) {
        logger.error(this) << Q_FUNC_INFO << "Can't parse column headers from CSV file";
        return false;
    }
    for (int i = 0; i < cells.size(); ++i) {
        const int key = keyOfHeader(cells.at(i));
        if (key >= 0)
            m_columnIndexes.insert(key, i);
    }
    return true;
}

void CsvContactsApi::fillContact(const QStringList &fields, Contact *contact)
{
    if (!contact)
        return;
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

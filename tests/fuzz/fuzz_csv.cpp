// Any bytes as a contacts file through CsvContactsApi, and as text through
// QxtCsvModel. The first byte picks whether the model reads a header. What
// the model read must come back unchanged when it is written and read again
// (for three columns or more, where every written line has a separator).
#include "Contact.h"
#include "CsvContactsApi.h"
#include "FuzzEnv.h"
#include "NamedLogger.h"
#include "QxtCsvModel.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString *contactsPath;

bool hasSurrogate(const QString &text)
{
    for (QChar ch : text) {
        if (ch.isSurrogate())
            return true;
    }
    return false;
}

// The header name of a section, empty where the header has none.
QString headerName(const QxtCsvModel &model, int section)
{
    const QVariant name = model.headerData(section, Qt::Horizontal);
    return name.type() == QVariant::String ? name.toString() : QString();
}

void checkRoundTrip(const QxtCsvModel &model)
{
    const int columns = model.columnCount();
    if (model.checkedCount() != model.rowCount())
        std::abort();
    if (columns < 3)
        return;
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 1; column < columns; ++column) {
            if (hasSurrogate(model.data(row, column).toString()))
                return;
        }
    }
    for (int column = 1; column < columns; ++column) {
        if (hasSurrogate(headerName(model, column)))
            return;
    }

    QBuffer written;
    model.toCSV(&written, true, QLatin1Char(','));
    QBuffer again;
    again.setData(written.data());
    QxtCsvModel reread;
    reread.setSource(&again, true, QLatin1Char(','));
    if (reread.columnCount() != columns || reread.rowCount() != model.rowCount())
        std::abort();
    for (int column = 1; column < columns; ++column) {
        if (headerName(reread, column) != headerName(model, column))
            std::abort();
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 1; column < columns; ++column) {
            if (reread.data(row, column).toString() != model.data(row, column).toString())
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    applyLogSetting("ROOT", "NONE");
    static QTemporaryDir dir;
    contactsPath = new QString(dir.path() + QStringLiteral("/contacts.csv"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray text(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    QFile file(*contactsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(text);
    file.close();
    CsvContactsApi api;
    QList<Contact *> contacts;
    bool withoutEmail = false;
    api.parseCsvFile(*contactsPath, &contacts, &withoutEmail);
    for (const Contact *contact : contacts) {
        if (contact->emailHome().isEmpty())
            std::abort();
    }
    qDeleteAll(contacts);

    QBuffer buffer;
    buffer.setData(text);
    QxtCsvModel model;
    model.setSource(&buffer, data[0] & 1, QLatin1Char(','));
    checkRoundTrip(model);
    return 0;
}

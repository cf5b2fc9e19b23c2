/*
 * Holds rows of text with one check state each, fills them from comma-separated text and writes
 * the checked ones back. Reading passes each CsvText record to QxtCsvModelPrivate::addReadRow()
 * inside one model reset; writing hands each checked row to CsvText::writeRecord(). Rows may be
 * shorter than the table is wide, so reading a missing cell gives an invalid QVariant and an edit
 * pads the row first. A running count of the checked rows is adjusted where a state changes.
 */
#include "QxtCsvModel.h"

#include "CsvText.h"
#include "NamedLogger.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

namespace {
NamedLogger logger("QxtCsvModel");

} // namespace

// The model keeps two rules here: checkStates has one entry per row, in the same order, and
// checkedCount is the number of entries equal to Qt::Checked. Code that adds, removes or changes a
// state has to keep both.
class QxtCsvModelPrivate
{
public:
    QList<QStringList> rows;
    QStringList header;
    int columnCount = 0;
    const QxtCsvModel::QuoteMode quoteMode = QxtCsvModel::DefaultQuoteMode;
    QList<Qt::CheckState> checkStates;
    int checkedCount = 0;
    QString error; // of the last read

    // Ends a row read from text: the header while one is pending, else a checked row.
    void addReadRow(QStringList &row, bool &headerPending)
    {
        if (headerPending) {
            header = row;
            headerPending = false;
        } else {
            rows.append(row);
            checkStates.append(Qt::Checked);
            ++checkedCount;
        }
        // The widest record sets the width, the header's included, so no field that was read falls
        // outside the table.
        columnCount = qMax(columnCount, row.size());
        row = QStringList();
    }
};

QxtCsvModel::QxtCsvModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_d(new QxtCsvModelPrivate)
{
}

QxtCsvModel::~QxtCsvModel()
{
    delete m_d;
}

int QxtCsvModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_d->rows.size();
}

int QxtCsvModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_d->columnCount;
}

bool QxtCsvModel::isTextRole(int role) const
{
    return role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::UserRole;
}

QVariant QxtCsvModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.parent().isValid())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    if (row < 0 || row >= m_d->rows.size())
        return QVariant();
    if (isTextRole(role)) {
        const QStringList &texts = m_d->rows.at(row);
        if (column < 0 || column >= texts.size())
            return QVariant();
        return texts.at(column);
    }
    if (role == Qt::CheckStateRole && column == 0)
        return int(m_d->checkStates.at(row));
    return QVariant();
}

QVariant QxtCsvModel::data(int row, int column, int role) const
{
    const QModelIndex at = index(row, column);
    return at.isValid() ? data(at, role) : QVariant();
}

bool QxtCsvModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.model() != this || index.parent().isValid())
        return false;
    const int row = index.row();
    const int column = index.column();
    // The column is checked against columnCount, not against the row's own length: an edit may
    // lengthen a short row but not widen the table.
    if (row < 0 || row >= m_d->rows.size() || column < 0 || column >= m_d->columnCount)
        return false;
    if (isTextRole(role)) {
        // A short row is padded up to the column: with 2 texts and column 4, three empty ones are
        // added so that texts[4] exists.
        QStringList &texts = m_d->rows[row];
        while (texts.size() <= column)
            texts.append(QString());
        texts[column] = value.toString();
        emit dataChanged(index, index);
        return true;
    }
    if (role == Qt::CheckStateRole && column == 0) {
        const Qt::CheckState before = m_d->checkStates.at(row);
        const Qt::CheckState after = Qt::CheckState(value.toInt());
        // Only a step into or out of Qt::Checked moves the count. Qt::PartiallyChecked counts as
        // not checked, and setting the same state again leaves the count alone.
        if (before != Qt::Checked && after == Qt::Checked)
            ++m_d->checkedCount;
        else if (before == Qt::Checked && after != Qt::Checked)
            --m_d->checkedCount;
        m_d->checkStates[row] = after;
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

QVariant QxtCsvModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < m_d->header.size() && isTextRole(role))
        return m_d->header.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void QxtCsvModel::setHeaderData(const QStringList &names)
{
    if (m_d->header != names)
        m_d->header = names;
    if (!names.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, names.size() - 1);
}

Qt::ItemFlags QxtCsvModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return result;
    result |= Qt::ItemIsEditable;
    if (index.column() == 0)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

bool QxtCsvModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count < 1)
        return false;
    // A row past the end is appended: with 3 rows, insertRows(10, 2) announces rows 3 and 4. The
    // change has to stay between the begin and end calls for views to follow it. New rows are
    // unchecked, so checkedCount needs no change.
    const int at = qMin(row, m_d->rows.size());
    beginInsertRows(QModelIndex(), at, at + count - 1);
    for (int i = 0; i < count; ++i) {
        m_d->rows.insert(at, QStringList());
        m_d->checkStates.insert(at, Qt::Unchecked);
    }
    endInsertRows();
    return true;
}

bool QxtCsvModel::insertColumns(int column, int count, const QModelIndex &parent)
{
    if (parent.isValid() || column < 0 || count < 1)
        return false;
    // A view knows columns 0 to columnCount - 1 only; texts inserted further
    // right are announced as new columns at the end.
    const int first = qMin(column, m_d->columnCount);
    beginInsertColumns(QModelIndex(), first, first + count - 1);
    // Short rows are padded first because QStringList::insert() needs an index within the list.
    for (QStringList &texts : m_d->rows) {
        while (texts.size() <= column)
            texts.append(QString());
        for (int i = 0; i < count; ++i)
            texts.insert(column, QString());
    }
    const int headerAt = qMin(column, m_d->header.size());
    for (int i = 0; i < count; ++i)
        m_d->header.insert(headerAt, QString());
    m_d->columnCount += count;
    endInsertColumns();
    return true;
}

bool QxtCsvModel::setChecked(int row, int state)
{
    // index() gives an invalid index for a row outside the table, so such a row changes nothing
    // and the result is false.
    const QModelIndex at = index(row, 0);
    return at.isValid() && setData(at, state, Qt::CheckStateRole);
}

bool QxtCsvModel::isChecked(int row) const
{
    return row >= 0 && row < m_d->checkStates.size() && m_d->checkStates.at(row) == Qt::Checked;
}

int QxtCsvModel::checkedCount() const
{
    return m_d->checkedCount;
}

QxtCsvModel::QuoteMode QxtCsvModel::quoteMode() const
{
    return m_d->quoteMode;
}

void QxtCsvModel::onClicked(const QModelIndex &index)
{
    if (!index.isValid() || index.column() != 0)
        return;
    const int state = data(index, Qt::CheckStateRole).toInt();
    logger.warn(this) << Q_FUNC_INFO << "state:" << state;
    setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// Each return after beginResetModel() has to call endResetModel() first, or attached views stay in
// the reset. The device is closed after reading, also when the caller had opened it.
bool QxtCsvModel::setSource(QIODevice *device, bool withHeader, QChar separator, QTextCodec *codec)
{
    // The text is read by CsvText, in its encoding rules: the codec argument
    // stays for the interface's sake.
    Q_UNUSED(codec)
    beginResetModel();
    // Reading may replace the header before a later record fails, so the old one is kept to be put
    // back.
    const QStringList headerBefore = m_d->header;
    // Used before reading and again after a failure. With a header to read, the width starts at 0
    // and grows with the records; without one, the header already set gives the least width.
    const auto clear = [this, withHeader] {
        m_d->columnCount = withHeader ? 0 : m_d->header.size();
        m_d->rows.clear();
        m_d->checkStates.clear();
        m_d->checkedCount = 0;
    };
    clear();
    m_d->error.clear();

    if (device && !device->isOpen())
        device->open(QIODevice::ReadOnly);
    // A failed open() is caught here: the device is then not readable.
    if (!device || !device->isReadable()) {
        m_d->error = device ? device->errorString() : QStringLiteral("No device");
        endResetModel();
        return false;
    }

    CsvText text(device, QString(separator));
    QStringList fields;
    bool headerPending = withHeader;
    // The header record is shifted like the others, which keeps names above their texts: "a,b"
    // becomes three texts, the first one empty, and columnCount is then at least 3.
    while (text.readRecord(&fields)) {
        // A record of two fields or more fills the columns from 1; a single
        // field (a line without separator) is the text of column 0.
        if (fields.size() > 1)
            fields.prepend(QString());
        m_d->addReadRow(fields, headerPending);
    }
    device->close();
    if (text.error() != CsvText::NoError) {
        // A file that does not read whole gives no rows, as one that cannot
        // be opened: nothing of it is half taken.
        m_d->error = text.errorString();
        logger.error(this) << "The CSV text cannot be read:" << m_d->error;
        m_d->header = headerBefore;
        clear();
        endResetModel();
        return false;
    }
    endResetModel();
    return true;
}

bool QxtCsvModel::setSource(const QString &fileName, bool withHeader, QChar separator, QTextCodec *codec)
{
    QFile file(fileName);
    return setSource(&file, withHeader, separator, codec);
}

QString QxtCsvModel::errorString() const
{
    return m_d->error;
}

void QxtCsvModel::toCSV(QIODevice *device, bool withHeader, QChar separator, QTextCodec *codec) const
{
    if (!device)
        return;
    if (!device->isOpen())
        device->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!device->isWritable())
        return;

    QTextStream stream(device);
    if (codec)
        stream.setCodec(codec);
    stream.setGenerateByteOrderMark(false);

    const auto writeLine = [&](const QStringList &texts) {
        QStringList fields;
        // Cells missing from a short row come out as empty fields, so each record has columnCount
        // - 1 of them: with columnCount 4, a row of an empty text and "a" is written as "a","","".
        for (int column = 1; column < m_d->columnCount; ++column)
            fields << texts.value(column);
        CsvText::writeRecord(stream, fields, QString(separator));
    };
    if (withHeader)
        writeLine(m_d->header);
    for (int row = 0; row < m_d->rows.size(); ++row) {
        if (m_d->checkStates.at(row) == Qt::Checked)
            writeLine(m_d->rows.at(row));
    }
    // The stream buffers its text, so it is emptied into the device while that is still open.
    stream.flush();
    device->close();
}

void QxtCsvModel::toCSV(const QString &fileName, bool withHeader, QChar separator, QTextCodec *codec) const
{
    // The overload opens the file with Truncate, so what it held before is replaced.
    QFile file(fileName);
    toCSV(&file, withHeader, separator, codec);
}

/*
 * Compares, finds and streams the column settings of a table. The stream operators build on each
 * other: a state writes its sort column and order and then its list, the list writes a count and
 * then each setting. Reading must take the fields in the order in which they were written, as the
 * stream holds no field names.
 */
#include "TableColumnsState.h"

bool ColumnSetting::operator==(const ColumnSetting &other) const
{
    return key == other.key && position == other.position && visible == other.visible && width == other.width;
}

ColumnSetting findColumnSetting(const QString &key, const QList<ColumnSetting> &columns)
{
    for (const ColumnSetting &setting : columns) {
        if (setting.key == key)
            return setting;
    }
    // The result has an empty key, which tells a caller that looked for a non-empty key that
    // nothing was found.
    return ColumnSetting();
}

QDataStream &operator<<(QDataStream &stream, const ColumnSetting &setting)
{
    // The casts fix the stored width at 32 bits, whatever the size of int; the reading side uses
    // qint32 locals to match.
    stream << setting.key << qint32(setting.position) << setting.visible << qint32(setting.width);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, ColumnSetting &setting)
{
    qint32 position = 0;
    qint32 width = 0;
    stream >> setting.key >> position >> setting.visible >> width;
    setting.position = position;
    setting.width = width;
    return stream;
}

QDataStream &operator<<(QDataStream &stream, const QList<ColumnSetting> &columns)
{
    stream << qint32(columns.size());
    for (const ColumnSetting &setting : columns)
        stream << setting;
    return stream;
}

// As a plain function this is preferred to Qt's own template for lists, so its early stop also
// applies when a whole state is read.
QDataStream &operator>>(QDataStream &stream, QList<ColumnSetting> &columns)
{
    columns.clear();
    qint32 count = 0;
    stream >> count;
    // A zero or negative count reads nothing and leaves the list empty.
    for (qint32 i = 0; i < count; ++i) {
        ColumnSetting setting;
        stream >> setting;
        // A setting cut off by the end of the stream is not one that was read.
        if (stream.status() != QDataStream::Ok)
            break;
        columns.append(setting);
        // Stopping here keeps the stream's status Ok: with a count of 5 and data for 3 settings,
        // the loop ends after the third instead of failing on a fourth.
        if (stream.atEnd())
            break;
    }
    return stream;
}

QDataStream &operator<<(QDataStream &stream, const TableColumnsState &state)
{
    stream << qint32(state.sortColumn) << qint32(state.sortOrder) << state.columns;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, TableColumnsState &state)
{
    qint32 column = 0;
    qint32 order = 0;
    stream >> column >> order >> state.columns;
    state.sortColumn = column;
    state.sortOrder = order;
    return stream;
}

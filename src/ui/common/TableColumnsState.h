#pragma once

// The saved layout and sort of a table: one ColumnSetting per column and the
// sort column and order. The main window keeps one per account and folder
// kind; the address book keeps its contacts table's layouts the same way.
// Both are written with QDataStream (big-endian, 32-bit ints, a bool as one
// byte) into the client ini.

#include <QDataStream>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

struct ColumnSetting
{
    QString key;
    int position = 0;
    bool visible = false;
    int width = 0;

    bool operator==(const ColumnSetting &other) const;
    bool operator!=(const ColumnSetting &other) const { return !(*this == other); }
};

struct TableColumnsState
{
    // A column index of the table, or 11 for the read state (list sort).
    int sortColumn = 0;
    // Qt::SortOrder: 0 ascending, 1 descending.
    int sortOrder = 0;
    QList<ColumnSetting> columns;
};

// The first setting with the key, or a default-constructed one.
ColumnSetting findColumnSetting(const QString &key, const QList<ColumnSetting> &columns);

QDataStream &operator<<(QDataStream &stream, const ColumnSetting &setting);
QDataStream &operator>>(QDataStream &stream, ColumnSetting &setting);
// The count, then the settings; reading stops early at the end of the stream
// and keeps the settings read so far.
QDataStream &operator<<(QDataStream &stream, const QList<ColumnSetting> &columns);
QDataStream &operator>>(QDataStream &stream, QList<ColumnSetting> &columns);
QDataStream &operator<<(QDataStream &stream, const TableColumnsState &state);
QDataStream &operator>>(QDataStream &stream, TableColumnsState &state);

Q_DECLARE_METATYPE(ColumnSetting)
Q_DECLARE_METATYPE(TableColumnsState)

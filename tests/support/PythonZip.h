#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Reads a zip archive with Python's zipfile module, an independent check
// of the archives we write.
namespace PythonZip {

struct Entry
{
    QByteArray rawName; // the name's bytes as stored
    int flags = 0; // the general purpose bit flags
    int compressType = 0;
    QByteArray content;
};

// The entries in archive order; *ok false when Python could not read the
// archive or a CRC did not match.
QList<Entry> read(const QString &path, bool *ok);

} // namespace PythonZip

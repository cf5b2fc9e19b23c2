#pragma once

// File names and paths the windows make: the client's ini file, names that
// come from a sender made plain, suffixes of the files written, and where a
// new stored file lies.

#include <QByteArray>
#include <QImage>
#include <QString>

// Utils::configDir() + "NorvaneMailClient.ini".
QString clientIniFilePath();
// c1/c2/name: where a new stored file lies under the files folder.
QString relativeStoragePath(const QString &fileName);
// "jpg" for QImage::Format_RGB32, else "png".
QByteArray imageFormatSuffix(QImage::Format format);
// A shown name as a plain file name: the text after its last "/" or "\";
// "attachment" when that is empty, "." or "..". Names come from the sender.
QString safeFileName(const QString &name);
// folder + "/" + safeFileName(name) when that path lies in the folder and is
// not a symbolic link; else empty (logged).
QString fileInFolder(const QString &folder, const QString &name);

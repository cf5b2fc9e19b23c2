#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// log.cfg reading with the console texts sent to the given devices instead of
// standard output and standard error (readLogConfig(path) uses the console).
void readLogConfig(const QString &path, QIODevice *out, QIODevice *err);
void applyLogSetting(const QByteArray &name, const QByteArray &value, QIODevice *out, QIODevice *err);

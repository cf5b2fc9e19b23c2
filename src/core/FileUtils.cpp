#include "FileUtils.h"

#include "NamedLogger.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

static NamedLogger logger("FileUtils");

namespace FileUtils {

QString joinIds(const QList<int> &ids)
{
    QStringList numbers;
    numbers.reserve(ids.size());
    for (int id : ids)
        numbers.append(QString::number(id));
    return numbers.join(QLatin1Char(','));
}

QString findIpv4Address(const QString &text)
{
    static const QRegularExpression expression(
        QStringLiteral("((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))"));
    return expression.match(text).captured(1);
}

bool truncateFileHead(const QString &path, qint64 bytes)
{
    QFile source(path);
    if (!source.exists())
        return false;
    const QString tmpPath = path + QLatin1String(".tmp");
    QFile tmp(tmpPath);
    if (!source.open(QIODevice::ReadOnly) || !tmp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (!source.seek(qMin(qMax<qint64>(bytes, 0), source.size()))) {
        tmp.remove();
        return false;
    }
    char buffer[4096];
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got < 0 || (got > 0 && tmp.write(buffer, got) != got)) {
            tmp.close();
            tmp.remove();
            return false;
        }
        if (got == 0)
            break;
    }
    source.close();
    if (!tmp.flush()) {
        tmp.close();
        tmp.remove();
        return false;
    }
    tmp.close();
    // rename(2) replaces the file in one step, so no moment exists without it.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmpPath);
        return false;
    }
    return true;
}

} // namespace FileUtils

/*
 * Supplies test folders: fixtures from a build-time macro, scratch space on demand.
 */
#include "TestEnv.h"

#include <QDir>
#include <QUuid>

namespace TestEnv {

QString dataDir()
{
    return QStringLiteral(NMC_TEST_DATA_DIR);
}

QString freshDir(const QString &tag)
{
    const QString base = qEnvironmentVariable("HOME", QDir::tempPath());
    // The random UUID keeps runs with the same tag apart.
    const QString path = QStringLiteral("%1/tmp/%2-%3").arg(base, tag, QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(path);
    return path;
}

} // namespace TestEnv

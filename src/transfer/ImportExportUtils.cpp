#include "ImportExportUtils.h"

#include "AsyncZipTool.h"
#include "NamedLogger.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

static NamedLogger logger("ImportExportUtils");

namespace ImportExportUtils {

QString createTempDir(const QString &parent)
{
    const QString base = parent.isEmpty() ? AsyncZipTool::defaultArchiveDir() : parent;
    if (!AsyncZipTool::makePrivateFolder(base))
        return QString();
    for (int i = 0; i >= 0; ++i) {
        const QString path = QStringLiteral("%1/archive%2").arg(base).arg(i);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            logger.debug() << "Temporary folder created:" << path;
            return QDir(path).absolutePath();
        }
        if (errno != EEXIST) {
            logger.error() << "Cannot create the temporary folder" << path << ":" << std::strerror(errno);
            return QString();
        }
    }
    return QString();
}

} // namespace ImportExportUtils

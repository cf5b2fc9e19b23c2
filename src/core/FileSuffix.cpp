/*
 * Appends a missing suffix, testing the dot too: "mypdf" with "pdf" becomes "mypdf.pdf".
 */
#include "FileSuffix.h"

QString withSuffix(const QString &fileName, const QString &suffix, Qt::CaseSensitivity sensitivity)
{
    const QString ending = QLatin1Char('.') + suffix;
    if (fileName.isEmpty() || fileName.endsWith(ending, sensitivity))
        return fileName;
    return fileName + ending;
}

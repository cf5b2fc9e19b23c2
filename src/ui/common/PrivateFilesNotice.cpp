/*
 * Builds and shows the notice about stored files that other users may be able to read.
 * filesNotMadePrivateText puts together an introduction, one section for each cause that has
 * files, and a closing line, separated by blank lines. The paths in a section come from pathLines.
 * warnOfFilesNotMadePrivate supplies the base folder and opens a box only when the text is not
 * empty.
 */
#include "PrivateFilesNotice.h"

#include "UserPrompt.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace {

// A count of 0 or more replaces %n in the text and selects the plural form; the default of -1
// leaves the text without a number.
QString translate(const char *text, int count = -1)
{
    return QCoreApplication::translate("PrivateFilesNotice", text, nullptr, count);
}

// The named paths of the cause, one an indented line, and how many more.
QString pathLines(const FileUtils::NotPrivate &notPrivate, FileUtils::NotPrivate::Cause cause)
{
    QStringList lines;
    const QStringList named = notPrivate.named(cause);
    for (const QString &path : named)
        lines << QStringLiteral("    ") + QDir::toNativeSeparators(path);
    // The cause may count more files than it names: with 12 counted and 10 named, the last line
    // speaks of 2 more. When all are named, the line is left out.
    const int more = notPrivate.count(cause) - named.size();
    if (more > 0)
        lines << QStringLiteral("    ") + translate("and %n more", more);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString filesNotMadePrivateText(const FileUtils::NotPrivate &notPrivate, const QString &baseFolder)
{
    if (notPrivate.isEmpty())
        return QString();
    // cleanPath drops a trailing slash and doubled separators, so the sentences and the commands
    // show the same tidy path.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(baseFolder));
    QStringList parts;
    parts << translate("Some of the files this program keeps in %1 could not be made private: other users of this "
                       "computer may be able to read them.")
                 .arg(folder);
    // A count of zero skips the section. Both causes can apply to one notice, so this test and the
    // one for Refused are independent.
    if (const int count = notPrivate.count(FileUtils::NotPrivate::OtherOwner)) {
        parts << translate("Files of another user, most likely left by a start of the program as that user (for "
                           "example with sudo), %n in all:",
                     count)
                + QLatin1Char('\n') + pathLines(notPrivate, FileUtils::NotPrivate::OtherOwner);
        // The order of the commands matters: chmod works only for the owner of a file, so chown
        // has to hand the files over first. The user's shell expands $USER before sudo runs, so it
        // names the user and not root. The single arg call fills both places marked %1.
        parts << translate("To mend this, quit the program and run in a terminal:")
                + QStringLiteral("\n    sudo chown -R \"$USER\": \"%1\"\n    chmod -R go= \"%1\"").arg(folder);
    }
    if (const int count = notPrivate.count(FileUtils::NotPrivate::Refused)) {
        parts << translate("Files whose permissions the file system refused to change, %n in all:", count)
                + QLatin1Char('\n') + pathLines(notPrivate, FileUtils::NotPrivate::Refused);
        parts << translate("A file system without permissions (such as FAT, exFAT or some network shares) cannot "
                           "keep files private. Keep %1 on a file system that has them, or mount this one so that "
                           "only you can read it (for example with the option umask=077).")
                     .arg(folder);
    }
    parts << translate("This is said only once.");
    return parts.join(QStringLiteral("\n\n"));
}

void warnOfFilesNotMadePrivate(QWidget *parent, const FileUtils::NotPrivate &notPrivate)
{
    const QString text = filesNotMadePrivateText(notPrivate, Utils::baseDir());
    if (!text.isEmpty())
        UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(), text);
}

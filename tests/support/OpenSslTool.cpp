/*
 * Runs the openssl program as a child process, and derives key bytes separately with Qt's SHA-256.
 */
#include "OpenSslTool.h"

#include <QCryptographicHash>
#include <QProcess>

namespace OpenSslTool {

QByteArray run(const QStringList &arguments, const QByteArray &input, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    bool fine = process.waitForStarted(30000);
    if (fine) {
        process.write(input);
        // A command that reads its input to the end would otherwise wait until the timeout.
        process.closeWriteChannel();
        fine
            = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    if (!fine)
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
            process.readAllStandardError().constData());
    if (ok)
        *ok = fine;
    return process.readAllStandardOutput();
}

QByteArray bytesToKeySha256(const QByteArray &password, const QByteArray &salt, int rounds, int length)
{
    QByteArray out;
    QByteArray block;
    // The block starts empty, so the first hash covers password and salt alone. A length of 48
    // takes two blocks of 32 bytes and cuts the 64 to 48.
    while (out.size() < length) {
        block = QCryptographicHash::hash(block + password + salt, QCryptographicHash::Sha256);
        for (int i = 1; i < rounds; ++i)
            block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        out.append(block);
    }
    return out.left(length);
}

} // namespace OpenSslTool

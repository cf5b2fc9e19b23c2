#pragma once

#include <QByteArray>
#include <QStringList>

// Runs the openssl command-line tool as an independent check of our formats.
namespace OpenSslTool {

// Standard output of `openssl <arguments>` fed with input; *ok false when it
// could not run or did not exit with 0.
QByteArray run(const QStringList &arguments, const QByteArray &input = QByteArray(), bool *ok = nullptr);

// EVP_BytesToKey's first bytes, computed from its definition with SHA-256:
// block i = SHA-256 applied `rounds` times in a row to (block i-1, password, salt).
QByteArray bytesToKeySha256(const QByteArray &password, const QByteArray &salt, int rounds, int length);

} // namespace OpenSslTool

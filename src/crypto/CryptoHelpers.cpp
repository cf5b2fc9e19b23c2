#include "CryptoHelpers_p.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace CryptoHelpers {

QByteArray keccak256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Keccak_256);
}

QString openSslErrorText()
{
    QStringList texts;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        texts << QString::fromLatin1(buffer);
    }
    return texts.join(QStringLiteral("; "));
}

QByteArray hexDump(const QByteArray &data)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(data.size() * 3);
    for (int i = 0; i < data.size(); ++i) {
        if (i > 0)
            out.append(' ');
        const auto byte = static_cast<unsigned char>(data.at(i));
        out.append(digits[byte >> 4]);
        out.append(digits[byte & 0x0f]);
    }
    return out;
}

void wipe(QByteArray &data)
{
    // Shared bytes belong to another holder as well: only our own copy is wiped.
    if (!data.isEmpty() && data.isDetached())
        OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
    data.clear();
}

} // namespace CryptoHelpers

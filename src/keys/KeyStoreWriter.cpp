/*
 * Assembles in memory the document that KeyStoreLoader reads back: first the keys in list order,
 * then the raw texts of the keys that did not open. Each group is written only when it has
 * entries, so an empty store gives a bare keystore element.
 */
#include "KeyStoreWriter.h"

#include "KeyPem_p.h"
#include "KeyStoreData.h"
#include "NamedLogger.h"

static NamedLogger logger("KeyStore"); // the writer is part of the store

namespace {

QString escaped(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // The text is walked once, so the output of a replacement is not escaped again: "a&lt;"
        // becomes "a&amp;lt;" and reads back as "a&lt;".
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        // An XML parser turns a literal carriage return into a line feed; as a character reference
        // it survives the read.
        case '\r':
            out += QLatin1String("&#13;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

bool KeyStoreWriter::write(const KeyStoreData &data, bool protect, QByteArray *out)
{
    const QByteArray passphrase = data.password.toLatin1();
    // An empty password cannot protect anything, so the keys are then written plain even when
    // protect was asked for.
    protect = protect && !passphrase.isEmpty();
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<keystore>\n");
    if (!data.keys.isEmpty()) {
        xml += QLatin1String("<private-keys>\n");
        for (const Key &key : qAsConst(data.keys)) {
            xml += QLatin1String("<private-key");
            // A key without a time gets no attribute, which the loader reads back as a null time.
            if (!key.generatedTime.isNull()) {
                xml += QLatin1String(" generated-time=\"")
                    + escaped(key.generatedTime.toUTC().toString(Qt::ISODate), true) + QLatin1Char('"');
            }
            xml += QLatin1String(">\n");
            const QByteArray pem = protect ? KeyPem::protectedPem(key.privateKey, passphrase) : key.privateKey.toPem();
            if (pem.isEmpty()) {
                logger.error() << "write(): cannot write a private key as PEM";
                return false;
            }
            xml += escaped(QString::fromLatin1(pem), false);
            xml += QLatin1String("\n</private-key>\n");
        }
        xml += QLatin1String("</private-keys>\n");
    }
    if (!data.corruptedKeys.isEmpty()) {
        // These texts go out as they were read, whatever protect says, since the store holds no
        // opened key for them.
        xml += QLatin1String("<private-keys-corrupted>\n");
        for (const QString &text : qAsConst(data.corruptedKeys))
            xml += QLatin1String("<private-key-corrupted>") + escaped(text, false)
                + QLatin1String("</private-key-corrupted>\n");
        xml += QLatin1String("</private-keys-corrupted>\n");
    }
    xml += QLatin1String("</keystore>");
    *out = xml.toUtf8();
    return true;
}

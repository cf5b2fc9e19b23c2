/*
 * Turns the SAX events of one key-store document into keys of a KeyStore. Text gathers in m_text
 * between tags, and the end tag decides what it was: a private key is opened, its public key is
 * computed from it, and the pair goes to the store's addKey(). A key that does not open never
 * stops the read. The caller parses first and then takes the count, the unopened texts and the
 * parse error from the getters.
 */
#include "KeyStoreLoader.h"

#include "KeyPem_p.h"
#include "KeyStore.h"
#include "NamedLogger.h"

static NamedLogger logger("KeyStoreLoader");

QT_WARNING_DISABLE_DEPRECATED

KeyStoreLoader::KeyStoreLoader(KeyStore *store)
    : m_store(store)
{
    m_text.reserve(5000);
}

bool KeyStoreLoader::startDocument()
{
    // Only the count starts anew here. The collected texts, the root name and the parse error
    // would carry over, so a loader serves one document.
    m_addedKeys = 0;
    return true;
}

bool KeyStoreLoader::startElement(
    const QString &, const QString &, const QString &qName, const QXmlAttributes &attributes)
{
    m_text.clear();
    if (m_rootElement.isEmpty())
        m_rootElement = qName;
    if (qName == QLatin1String("private-key")) {
        // Without this reset a key that has no generated-time would take over the time of the key
        // before it.
        m_generatedTime = QDateTime();
        m_privateKey = QSslKey();
        m_publicKey = QSslKey();
        const int index = attributes.index(QStringLiteral("generated-time"));
        // A time ending in "Z" is read as UTC and kept as local time: 12:00:00Z becomes 14:00 at
        // UTC+2.
        if (index >= 0)
            m_generatedTime = QDateTime::fromString(attributes.value(index), Qt::ISODate).toLocalTime();
    }
    return true;
}

bool KeyStoreLoader::characters(const QString &text)
{
    // Key material: its length at most.
    logger.trace(this) << "characters(): ch.size()=" << text.size();
    // Appended, not assigned, because a SAX parser may deliver the text of one element in several
    // pieces.
    m_text.append(text);
    return true;
}

QSslKey KeyStoreLoader::openPrivateKey(const QString &text) const
{
    // The writer puts line feeds around the PEM; trimming removes them.
    const QByteArray pem = text.trimmed().toLatin1();
    const QStringList passwords = KeyStore::knownPasswords();
    // The first password that opens the key wins. When none does, or none is known, the result is
    // a null key.
    for (const QString &password : passwords) {
        const QSslKey key = KeyPem::readPrivateKey(pem, password.toLatin1());
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

void KeyStoreLoader::keepCorrupted(const QString &text)
{
    if (!text.isEmpty())
        m_corruptedKeys.append(text);
}

bool KeyStoreLoader::endElement(const QString &, const QString &, const QString &qName)
{
    logger.trace(this) << "endElement(): qName=" << qName;
    if (qName == QLatin1String("private-key")) {
        m_privateKey = openPrivateKey(m_text);
        if (m_privateKey.isNull()) {
            logger.warn(this) << "Failed to load the key";
            // The text is kept untrimmed, and returning true lets the parser go on to the next
            // key.
            keepCorrupted(m_text);
            m_text.clear();
            return true;
        }
        m_publicKey = KeyPem::publicKeyOf(m_privateKey);
        if (m_publicKey.isNull()) {
            logger.error(this) << "Failed to compute public key out of private key";
            logger.error(this) << "generatedTime=" << m_generatedTime.toString(Qt::ISODate);
            m_text.clear();
            return true;
        }
        if (m_store->addKey(Key(m_generatedTime, m_privateKey, m_publicKey)))
            ++m_addedKeys;
    } else if (qName == QLatin1String("private-key-corrupted")) {
        // A protected key kept here because its password was not known when it
        // was read opens again once that password is known.
        const QSslKey recovered = m_text.contains(QLatin1String("-----BEGIN")) ? openPrivateKey(m_text) : QSslKey();
        const QSslKey recoveredPublic = KeyPem::publicKeyOf(recovered);
        // A text that still does not open goes back to the kept ones, so the next save can write
        // it again.
        if (!recoveredPublic.isNull()) {
            logger.info(this) << "a kept key opens now and is restored";
            if (m_store->addKey(Key(QDateTime(), recovered, recoveredPublic)))
                ++m_addedKeys;
        } else {
            keepCorrupted(m_text);
        }
    }
    m_text.clear();
    return true;
}

bool KeyStoreLoader::fatalError(const QXmlParseException &exception)
{
    m_parseError = QStringLiteral("line %1, column %2: %3")
                       .arg(exception.lineNumber())
                       .arg(exception.columnNumber())
                       .arg(exception.message());
    // Returning false ends the parse. Keys added before the error stay in the store.
    return false;
}

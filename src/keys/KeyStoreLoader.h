#pragma once

#include <QDateTime>
#include <QSslKey>
#include <QStringList>
#include <QtGlobal>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlDefaultHandler>

class KeyStore;

// SAX handler for one read of a key-store file: opens each private key with
// the known key-store passwords and adds it to the store; keeps the texts of
// keys that cannot be opened.
class KeyStoreLoader : public QXmlDefaultHandler
{
public:
    explicit KeyStoreLoader(KeyStore *store);

    bool startDocument() override;
    bool startElement(const QString &namespaceURI, const QString &localName, const QString &qName,
        const QXmlAttributes &attributes) override;
    bool characters(const QString &text) override;
    bool endElement(const QString &namespaceURI, const QString &localName, const QString &qName) override;
    bool fatalError(const QXmlParseException &exception) override;

    // Texts of keys that could not be opened, in reading order.
    QStringList corruptedKeys() const { return m_corruptedKeys; }
    // Number of keys added to the store by this read.
    int addedKeys() const { return m_addedKeys; }
    // Name of the document's root element (empty when none was read).
    QString rootElement() const { return m_rootElement; }
    // Where and why parsing stopped (empty when it did not).
    QString parseError() const { return m_parseError; }

private:
    QSslKey openPrivateKey(const QString &text) const;
    void keepCorrupted(const QString &text);

    KeyStore *m_store;
    QString m_text;
    QStringList m_corruptedKeys;
    QDateTime m_generatedTime;
    QSslKey m_privateKey;
    QSslKey m_publicKey;
    int m_addedKeys = 0;
    QString m_rootElement;
    QString m_parseError;
};

QT_WARNING_POP

#pragma once

#include <QByteArray>

struct KeyStoreData;

// Writes the XML text of a key-store file: UTF-8, line feeds, no indentation,
// texts escaped. With protect set and a key-store password present, every
// private key is passphrase-protected PEM under that password; otherwise the
// keys are plain traditional PEM.
class KeyStoreWriter
{
public:
    // False (and *out untouched) when a key could not be written.
    static bool write(const KeyStoreData &data, bool protect, QByteArray *out);
};

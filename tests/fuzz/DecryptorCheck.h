#pragma once

// What the fuzz target requires of one input, shared with the unit test
// that replays the inputs the fuzzer found (tests/data/fuzz-findings).

#include "MimeDecryptor.h"

#include <QByteArray>

namespace FuzzChecks {

// The input's first byte sets the size of the pieces; the rest is the text.
// A reader with the key reads the text whole and in pieces: when neither
// reading failed both give the same text, and both fail alike.
inline bool decryptorReadsSameInPieces(const QByteArray &input, const QByteArray &privateKey)
{
    if (input.isEmpty())
        return true;
    const int chunk = 1 + static_cast<unsigned char>(input.at(0)) % 101;
    const QByteArray text = input.mid(1);

    MimeDecryptor whole;
    whole.addPrivateKey(privateKey);
    QByteArray once = whole.decrypt(text);
    once += whole.finish();

    MimeDecryptor pieces;
    pieces.addPrivateKey(privateKey);
    QByteArray inPieces;
    for (int pos = 0; pos < text.size(); pos += chunk)
        inPieces += pieces.decrypt(text.mid(pos, chunk));
    inPieces += pieces.finish();

    if (whole.error() != pieces.error())
        return false;
    return whole.error() != 0 || once == inPieces;
}

} // namespace FuzzChecks

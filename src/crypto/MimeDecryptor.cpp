#include "MimeDecryptor.h"

#include "NamedLogger.h"

#include <QRegularExpression>

#include <cstring>

static NamedLogger logger("MimeDecryptor");

namespace {

const char Marker[] = "X-Norvane-Encrypted:";
// Bytes handed to the packet reader per call (its lengths are 16-bit).
const int DecryptPiece = 0xC000;

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

MimeDecryptor::~MimeDecryptor()
{
    logger.trace() << "IN:" << m_bytesIn << "; OUT:" << m_bytesOut;
}

bool MimeDecryptor::addPrivateKey(const char *pem)
{
    return m_decryptor.addPrivateKey(pem);
}

QByteArray MimeDecryptor::decrypt(const QByteArray &chunk, bool *ok)
{
    if (ok)
        *ok = true;
    QByteArray result;
    const char *data = chunk.constData();
    const int size = chunk.size();
    int pos = 0;

    if (!m_lineBuffer.isEmpty()) {
        const auto *newline = static_cast<const char *>(memchr(data, '\n', size_t(size)));
        if (!newline) {
            m_lineBuffer.append(chunk);
            return result;
        }
        pos = int(newline - data) + 1;
        m_lineBuffer.append(data, pos);
        const QByteArray line = m_lineBuffer;
        m_lineBuffer.clear();
        processLine(line.constData(), line.size(), result, ok);
    }
    while (pos < size) {
        if (m_bodyStarted) {
            // Every further line is body text: take all complete lines at once.
            const auto *newline = static_cast<const char *>(memrchr(data + pos, '\n', size_t(size - pos)));
            if (!newline)
                break;
            const int end = int(newline - data) + 1;
            appendBodyLines(data + pos, end - pos);
            pos = end;
            decodeBody(result, ok);
            break;
        }
        const auto *newline = static_cast<const char *>(memchr(data + pos, '\n', size_t(size - pos)));
        if (!newline)
            break;
        const int end = int(newline - data) + 1;
        processLine(data + pos, end - pos, result, ok);
        pos = end;
    }
    if (pos < size)
        m_lineBuffer.append(data + pos, size - pos);
    return result;
}

void MimeDecryptor::processLine(const char *line, int length, QByteArray &result, bool *ok)
{
    if (!m_wrapperSeen) {
        const int markerLength = int(sizeof Marker) - 1;
        if (length >= markerLength && memcmp(line, Marker, size_t(markerLength)) == 0) {
            static const QRegularExpression marker(
                QStringLiteral("^[a-z0-9-]+:\\s*(true|false)$"), QRegularExpression::CaseInsensitiveOption);
            const QByteArray simple = QByteArray(line, length).simplified();
            const QRegularExpressionMatch match = marker.match(QString::fromLatin1(simple));
            if (match.hasMatch() && match.captured(1).toLower() == QLatin1String("true")) {
                m_wrapperSeen = true;
                return;
            }
        }
        result.append(line, length);
        return;
    }
    if (!m_bodyStarted) {
        if ((length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n'))
            m_bodyStarted = true;
        return;
    }
    appendBodyLines(line, length);
    decodeBody(result, ok);
}

void MimeDecryptor::appendBodyLines(const char *text, int length)
{
    const char *p = text;
    const char *end = text + length;
    m_base64.reserve(m_base64.size() + length);
    while (p < end) {
        const auto *newline = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        const char *next = newline ? newline + 1 : end;
        const char *lineEnd = newline ? newline : end;
        if (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        bool clean = true;
        for (const char *q = p; q < lineEnd; ++q) {
            if (isSpace(*q)) {
                clean = false;
                break;
            }
        }
        if (clean) {
            m_base64.append(p, int(lineEnd - p));
        } else {
            QByteArray simple = QByteArray(p, int(next - p)).simplified();
            simple.replace('\r', QByteArray()).replace('\n', QByteArray());
            m_base64.append(simple);
        }
        p = next;
    }
}

void MimeDecryptor::decodeBody(QByteArray &result, bool *ok)
{
    const int count = m_base64.size() - m_base64.size() % 4;
    QByteArray decoded;
    if (count > 0) {
        decoded = QByteArray::fromBase64(QByteArray::fromRawData(m_base64.constData(), count));
        m_base64.remove(0, count);
    }
    m_bytesIn += decoded.size();
    bool gaveNothing = decoded.isEmpty();
    for (int pos = 0; pos < decoded.size(); pos += DecryptPiece) {
        const int piece = qMin(DecryptPiece, decoded.size() - pos);
        const QByteArray plain = m_decryptor.decrypt(decoded.constData() + pos, quint16(piece));
        if (plain.isEmpty())
            gaveNothing = true;
        result.append(plain);
        m_bytesOut += plain.size();
    }
    if (gaveNothing && m_decryptor.error() != 0 && ok)
        *ok = false;
}

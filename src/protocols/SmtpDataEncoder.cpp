/*
 * Converts content piece by piece, carrying over between encode() calls whether a line is starting
 * and whether a CR still waits for its partner. One mail's data needs reset() or resumeAfter()
 * first, then encode() for each piece in file order, then finish() once.
 */
#include "SmtpDataEncoder.h"

void SmtpDataEncoder::reset()
{
    m_atLineStart = true;
    m_pendingCr = false;
    m_crSent = false;
}

void SmtpDataEncoder::resumeAfter(char previous)
{
    reset();
    if (previous == '\r') {
        // The server holds the CR; whatever follows, the line ends with our LF.
        m_pendingCr = true;
        m_crSent = true;
    } else {
        m_atLineStart = previous == '\n';
    }
}

void SmtpDataEncoder::encode(const QByteArray &data, QByteArray *out)
{
    const char *p = data.constData();
    const char *end = p + data.size();
    out->reserve(out->size() + data.size() + data.size() / 64 + 8);
    while (p < end) {
        const char c = *p;
        // A CR is held until the next byte shows whether it was half of a CRLF: "a\r" followed by
        // "\nb" in the next piece gives "a", then "\r\nb", one line break instead of two.
        if (m_pendingCr) {
            out->append(m_crSent ? "\n" : "\r\n");
            m_pendingCr = false;
            m_crSent = false;
            m_atLineStart = true;
            if (c == '\n') {
                ++p;
                continue;
            }
        }
        if (c == '\r') {
            m_pendingCr = true;
            ++p;
            continue;
        }
        if (c == '\n') {
            out->append("\r\n", 2);
            m_atLineStart = true;
            ++p;
            continue;
        }
        // The flag outlives the piece, so a dot that opens a new piece in mid-line is not doubled.
        if (m_atLineStart && c == '.')
            out->append('.');
        // Copy the rest of the line in one go.
        const char *stop = p;
        while (stop < end && *stop != '\r' && *stop != '\n')
            ++stop;
        out->append(p, int(stop - p));
        m_atLineStart = false;
        p = stop;
    }
}

void SmtpDataEncoder::finish(QByteArray *out)
{
    if (m_pendingCr) {
        out->append(m_crSent ? "\n" : "\r\n");
        m_pendingCr = false;
        m_crSent = false;
        m_atLineStart = true;
    }
    // Empty data after reset() still counts as a line start and yields just ".\r\n".
    if (!m_atLineStart)
        out->append("\r\n", 2);
    out->append(".\r\n", 3);
    m_atLineStart = true;
}

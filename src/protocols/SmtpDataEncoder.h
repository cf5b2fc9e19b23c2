#pragma once

#include <QByteArray>

// Turns the bytes of a content file into SMTP message data, piece by piece:
// every line ends in CRLF on the wire (a bare LF or CR becomes CRLF), a line
// that begins with "." gets one more "." in front, and finish() closes the data
// with "\r\n.\r\n" (only ".\r\n" when the data already ends with a line break,
// so that the server stores exactly the content file).
class SmtpDataEncoder
{
public:
    // Starts at the first byte of a file.
    void reset();
    // Starts after a resume point whose preceding file byte is previous.
    void resumeAfter(char previous);
    // Appends the wire form of data to out.
    void encode(const QByteArray &data, QByteArray *out);
    // Appends the end of the data to out.
    void finish(QByteArray *out);

private:
    bool m_atLineStart = true;
    bool m_pendingCr = false;
    // The pending CR is already at the server (resume right after a CR).
    bool m_crSent = false;
};

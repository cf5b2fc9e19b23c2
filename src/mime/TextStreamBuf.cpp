/*
 * Passes stream operations straight to a Qt device. No get or put area is ever set, so the base
 * class turns to these overrides for every character, and the device's own position is the
 * stream's position.
 */
#include "TextStreamBuf.h"

#include "CryptFileDevice.h"

#include <QFileDevice>
#include <QIODevice>

TextStreamBuf::TextStreamBuf(QIODevice *device)
    : m_device(device)
{
}

TextStreamBuf::int_type TextStreamBuf::overflow(int_type c)
{
    // An eof argument carries no character to write; any value other than eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (m_device->write(&ch, 1) != 1)
        return traits_type::eof();
    return c;
}

// Whole runs go to the device at once; nothing is held back.
std::streamsize TextStreamBuf::xsputn(const char *s, std::streamsize n)
{
    const qint64 written = m_device->write(s, n);
    return written < 0 ? 0 : std::streamsize(written);
}

TextStreamBuf::int_type TextStreamBuf::uflow()
{
    char ch;
    if (m_device->read(&ch, 1) != 1)
        return traits_type::eof();
    // The conversion goes through unsigned char, so byte 0xFF becomes 255 and is not mistaken for
    // eof.
    return traits_type::to_int_type(ch);
}

TextStreamBuf::int_type TextStreamBuf::underflow()
{
    char ch;
    // Peeking leaves the character in place for the next read; uflow() is the one that consumes
    // it.
    if (m_device->peek(&ch, 1) != 1)
        return traits_type::eof();
    return traits_type::to_int_type(ch);
}

std::streamsize TextStreamBuf::xsgetn(char *s, std::streamsize n)
{
    const qint64 got = m_device->read(s, n);
    return got < 0 ? 0 : std::streamsize(got);
}

int TextStreamBuf::sync()
{
    if (auto *file = qobject_cast<QFileDevice *>(m_device))
        return file->flush() ? 0 : -1;
    if (auto *crypt = dynamic_cast<CryptFileDevice *>(m_device))
        return crypt->flush() ? 0 : -1;
    // Other kinds of device are not flushed and report success.
    return 0;
}

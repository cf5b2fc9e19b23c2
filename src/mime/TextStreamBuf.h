#pragma once

#include <streambuf>

class QIODevice;

// An unbuffered std::streambuf over a QIODevice it does not own, so that the
// MIME library's streams read and write Qt devices (encrypted files included).
class TextStreamBuf : public std::streambuf
{
public:
    explicit TextStreamBuf(QIODevice *device);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int_type uflow() override;
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;
    int sync() override;

private:
    QIODevice *m_device;
};

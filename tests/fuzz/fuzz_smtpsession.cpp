// A whole SMTP session of the client, the server's side chosen by the input:
// greeting, EHLO, login and three queued mails (MAIL, RCPT, DATA, the data,
// the final answer, RSET; pipelined when the input offers PIPELINING). The
// client talks over one end of a socket pair; the input is written to the
// other end in pieces (the first byte sets their size, see pieceSize), the
// client's commands are read and dropped, and the end is closed after the
// input. Whatever comes, the client holds at most a reply at its bound and a
// piece or two of what follows.

#include "FuzzEnv.h"
#include "MailReplyPlay.h"
#include "PasswordHolder.h"
#include "SmtpReplyReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    PasswordHolder::instance()->setPassword(QByteArray());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int peak = FuzzChecks::playSmtpSession(input, QDir::homePath());
    if (peak > 2 * SmtpReplyReader::MaxReplyBytes + SmtpReplyReader::ReadPiece)
        std::abort(); // the client held more of the input than its bounds allow
    return 0;
}

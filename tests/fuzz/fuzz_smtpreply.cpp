// The SMTP client's reading of server answers: greeting, EHLO keywords,
// authentication, two queued mails (MAIL, RCPT, RDTR or DATA, the upload,
// the final answer, RSET), the input played as the server's side of a
// loopback connection. The first byte sets the size of the pieces it arrives
// in.

#include "FuzzEnv.h"
#include "MailReplyPlay.h"
#include "PasswordHolder.h"

#include <cstddef>
#include <cstdint>

namespace {
FuzzChecks::LoopbackPeer *peer = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    PasswordHolder::instance()->setPassword(QByteArray());
    peer = new FuzzChecks::LoopbackPeer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzChecks::playSmtp(*peer, QByteArray(reinterpret_cast<const char *>(data), int(size)), QDir::homePath());
    return 0;
}

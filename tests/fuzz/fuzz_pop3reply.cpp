// The POP3 client's reading of server answers: greeting, login, UIDL, RETR
// (to a file), DELE, DELETE OUTBOX and QUIT queued at once, the input played
// as the server's side of a loopback connection. The first byte sets the size
// of the pieces it arrives in.

#include "FuzzEnv.h"
#include "MailReplyPlay.h"

#include <cstddef>
#include <cstdint>

namespace {
FuzzChecks::LoopbackPeer *peer = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    peer = new FuzzChecks::LoopbackPeer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzChecks::playPop3(*peer, QByteArray(reinterpret_cast<const char *>(data), int(size)), QDir::homePath());
    return 0;
}

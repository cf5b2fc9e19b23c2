// The POP3 client's reading of server answers: greeting, login, UIDL, RETR
// (to a file), DELE, DELETE OUTBOX and QUIT queued at once, the input played
// as the server's side of a loopback connection. The first byte sets the size
// of the pieces it arrives in.

#include "FuzzEnv.h"
#include "QxtPop3.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {
FuzzEnv::LoopbackPeer *peer = nullptr;
QString messagePath;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    peer = new FuzzEnv::LoopbackPeer;
    messagePath = QDir::tempPath() + QStringLiteral("/nmc-fuzz-pop3-%1").arg(QCoreApplication::applicationPid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int chunk = data[0] < 128 ? data[0] : 0;
    const QByteArray answers(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    {
        QxtPop3 pop;
        pop.setUsername("user");
        pop.setPassword("secret");
        pop.setStartTlsDisabled(true);
        pop.setConnectTimeout(1000);
        pop.uidl(60000);
        pop.retr(1, messagePath, 60000);
        pop.dele(1, 60000);
        pop.deleteOutbox(QStringLiteral("srv-1"), 60000);
        pop.quit(60000);
        pop.connectToHost(QStringLiteral("127.0.0.1"), peer->port());
        peer->play(answers, chunk);
    }
    QCoreApplication::processEvents();
    QFile::remove(messagePath);
    return 0;
}

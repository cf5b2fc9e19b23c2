// A whole POP3 session of the client, the server's side chosen by the input:
// greeting, login, UIDL, then RETR of up to three listed messages (to files),
// DELE, DELETE OUTBOX and QUIT, as a session queues them. The client talks
// over one end of a socket pair; the input is written to the other end in
// pieces (the first byte sets their size, see pieceSize), the client's
// commands are read and dropped, and the end is closed after the input.
// Whatever comes, the client holds at most a few answer lines of it.

#include "FuzzEnv.h"
#include "MailReplyPlay.h"
#include "QxtPop3.h"
#include "QxtPop3Reply.h"
#include "QxtPop3UidlReply.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const QString dir = QDir::homePath();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    const int peer = fds[1];
    ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
    {
        QxtPop3 pop;
        pop.setUsername("user");
        pop.setPassword("secret");
        pop.setStartTlsDisabled(true);
        QxtPop3UidlReply *uidl = pop.uidl(60000);
        QObject::connect(uidl, &QxtPop3Reply::finished, &pop, [&pop, uidl, dir](int code) {
            if (code == QxtPop3Reply::OK) {
                const QList<QxtPop3UidlReply::Entry> list = uidl->list();
                for (int i = 0; i < list.size() && i < 3; ++i)
                    pop.retr(list.at(i).number, dir + QStringLiteral("/message-%1").arg(i), 60000);
            }
            pop.dele(1, 60000);
            pop.deleteOutbox(QStringLiteral("srv-1"), 60000);
            pop.quit(60000);
        });
        pop.connectToDescriptor(fds[0]);
        const int chunk = FuzzChecks::pieceSize(input);
        const QByteArray server = input.mid(1);
        const int step = chunk > 0 ? chunk : qMax(1, server.size());
        for (int pos = 0; pos < server.size(); pos += step) {
            FuzzChecks::feedPair(peer, server.mid(pos, step));
            FuzzChecks::settlePair(peer);
        }
        ::shutdown(peer, SHUT_WR);
        FuzzChecks::settlePair(peer);
        if (pop.peakBufferedBytes() > 4 * QxtPop3::MaxLineLength)
            std::abort(); // the client held more of the input than its bounds allow
    }
    ::close(peer);
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        QFile::remove(dir + QStringLiteral("/message-%1").arg(i));
    return 0;
}

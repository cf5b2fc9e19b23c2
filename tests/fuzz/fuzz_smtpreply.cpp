// The SMTP client's reading of server answers: greeting, EHLO keywords,
// authentication, two queued mails (MAIL, RCPT, RDTR or DATA, the upload,
// the final answer, RSET), the input played as the server's side of a
// loopback connection. The first byte sets the size of the pieces it arrives
// in.

#include "FuzzEnv.h"
#include "PasswordHolder.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {
FuzzEnv::LoopbackPeer *peer = nullptr;
QString contentPath[2];

QxtMailMessage mail(int i)
{
    QFile file(contentPath[i]);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("Subject: fuzz\r\n\r\n.line\r\nbody\r\n");
    QxtMailMessage message;
    message.setSender(QStringLiteral("Alice <alice@example.org>"));
    message.addRecipient(QStringLiteral("bob@example.org"));
    message.addRecipient(QStringLiteral("Carol <carol@example.org>"), QxtMailMessage::Cc);
    message.setContentFile(contentPath[i]);
    return message;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    PasswordHolder::instance()->setPassword(QByteArray());
    peer = new FuzzEnv::LoopbackPeer;
    for (int i = 0; i < 2; ++i)
        contentPath[i]
            = QDir::tempPath() + QStringLiteral("/nmc-fuzz-smtp-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int chunk = data[0] < 128 ? data[0] : 0;
    const QByteArray answers(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    {
        QxtSmtp smtp;
        smtp.setLocalName("client.example.org");
        smtp.setStartTlsDisabled(true);
        smtp.setUsername("user");
        smtp.setPassword("secret");
        smtp.send(mail(0));
        smtp.send(mail(1));
        smtp.connectToHost(QStringLiteral("127.0.0.1"), peer->port());
        peer->play(answers, chunk);
    }
    QCoreApplication::processEvents();
    for (const QString &path : contentPath)
        QFile::remove(path);
    return 0;
}

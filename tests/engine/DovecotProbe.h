#pragma once

// What a real dovecot holds, asked over a plain POP3 connection of the test's
// own (not through the client under test).

#include "DovecotServer.h"

#include <QStringList>
#include <QTcpSocket>

namespace EngineTest {

// The ids the server lists now, asked over a plain POP3 connection.
inline QStringList serverUids(const DovecotServer &dovecot)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", dovecot.pop3Port());
    if (!socket.waitForConnected(5000))
        return {};
    auto answer = [&](const QByteArray &command, bool multiLine) {
        if (!command.isEmpty())
            socket.write(command + "\r\n");
        QByteArray text;
        while (socket.waitForReadyRead(5000) || socket.canReadLine()) {
            text += socket.readAll();
            if (!multiLine ? text.endsWith("\r\n") : text.endsWith("\r\n.\r\n") || text.startsWith("-ERR"))
                break;
        }
        return text;
    };
    answer({}, false);
    answer("USER " + dovecot.user().toUtf8(), false);
    answer("PASS " + dovecot.password().toUtf8(), false);
    const QList<QByteArray> lines = answer("UIDL", true).split('\n');
    answer("QUIT", false);
    QStringList uids;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line == ".")
            continue;
        uids << QString::fromLatin1(line).section(' ', 1);
    }
    return uids.isEmpty() && lines.value(0).startsWith("+OK") ? QStringList { "(none)" } : uids;
}

} // namespace EngineTest

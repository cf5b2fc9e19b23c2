#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

// Transcripts of a POP3 mailbox for ScriptedServer, as our POP3 client talks
// to it: USER/PASS login, UIDL, then LIST, CAPA and RETR for each message it
// fetches, then QUIT. Messages are given with LF or CRLF line ends.
namespace Pop3Script {

// uid and message text
using Mailbox = QList<QPair<QString, QByteArray>>;

QStringList login(const QString &user, const QString &password);
// The listing of the whole mailbox, numbered from 1.
QStringList uidl(const QStringList &uids);
// LIST, CAPA (without resume) and RETR of message number n; pauseMs > 0
// holds the RETR answer back that long.
QStringList retr(int number, const QByteArray &message, int pauseMs = 0);
QStringList quit();
// One whole session: login, listing, RETR of every message whose uid is not
// in known (in mailbox order), QUIT, and the connection closed.
QStringList session(const QString &user, const QString &password, const Mailbox &mailbox,
    const QSet<QString> &known = {}, int retrPauseMs = 0);

} // namespace Pop3Script

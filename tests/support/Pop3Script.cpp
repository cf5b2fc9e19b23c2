/*
 * Builds the lines of a POP3 dialogue: "C: " marks what the client sends, "S: " what it is
 * answered, and "!" an instruction such as a pause. session() joins the parts in the order a
 * client goes through them.
 */
#include "Pop3Script.h"

namespace Pop3Script {

QStringList login(const QString &user, const QString &password)
{
    return { "S: +OK POP3 ready", "C: USER " + user, "S: +OK", "C: PASS " + password, "S: +OK logged in" };
}

QStringList uidl(const QStringList &uids)
{
    QStringList lines { "C: UIDL ", "S: +OK" };
    lines.reserve(uids.size() + 3);
    for (int i = 0; i < uids.size(); ++i)
        lines << QStringLiteral("S: %1 %2").arg(i + 1).arg(uids.at(i));
    return lines << "S: .";
}

QStringList retr(int number, const QByteArray &message, int pauseMs)
{
    QByteArray text = message;
    text.replace("\r\n", "\n");
    // The last line end goes, or the split would add an empty line to the body.
    if (text.endsWith('\n'))
        text.chop(1);
    QStringList body;
    int size = 0;
    for (const QByteArray &line : text.split('\n')) {
        // Counts each line with CRLF and before its dot is doubled: the lines "a" and ".b" give 3
        // + 4 = 7.
        size += line.size() + 2;
        body << "S: " + QString::fromUtf8(line.startsWith('.') ? "." + line : line);
    }
    const QString n = QString::number(number);
    QStringList lines { "C: LIST " + n, "S: +OK " + n + " " + QString::number(size), "C: CAPA ", "S: +OK", "S: TOP",
        "S: UIDL", "S: .", "C: RETR " + n };
    if (pauseMs > 0)
        lines << QStringLiteral("!pause %1").arg(pauseMs);
    return lines << "S: +OK" << body << "S: .";
}

QStringList quit()
{
    return { "C: QUIT ", "S: +OK bye", "!close" };
}

QStringList session(
    const QString &user, const QString &password, const Mailbox &mailbox, const QSet<QString> &known, int retrPauseMs)
{
    QStringList uids;
    for (const auto &entry : mailbox)
        uids << entry.first;
    QStringList lines = login(user, password) + uidl(uids);
    for (int i = 0; i < mailbox.size(); ++i) {
        // Known messages are skipped but keep their numbers, which must match the listing.
        if (!known.contains(mailbox.at(i).first))
            lines += retr(i + 1, mailbox.at(i).second, retrPauseMs);
    }
    return lines + quit();
}

} // namespace Pop3Script

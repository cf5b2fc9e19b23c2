#pragma once

#include <QByteArray>

// Tells a server whose lines end in CR alone from one whose CRLF is still on
// its way. Such a server sends a line, its CR last, and waits for the client,
// which waits for the LF. A CR that ends what was received may still get its
// LF: the client waits for it as long as it waits for any answer (its silence
// time-out). When that time passes with the CR still last, the server's
// answer is malformed, not late; a CR followed by any other byte is malformed
// at once (where the client checks its lines).
class LineEndWatch
{
public:
    // What the client says when it gives up on such a server.
    static QByteArray malformedAnswer() { return QByteArrayLiteral("The server's answer is malformed"); }
    // Whether what is received and not yet read ends in a CR whose LF has not come.
    static bool awaitsLineFeed(const QByteArray &unread) { return unread.endsWith('\r'); }
};

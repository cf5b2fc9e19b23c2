#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

// Tells a server whose lines end in CR alone from one whose CRLF is still on
// its way. Such a server sends a line, its CR last, and waits for the client,
// which would wait for the LF until its time-out and then blame the server's
// silence. A CR that ends what was received must be followed by more within
// a short grace; otherwise the server's answer is malformed.
class LineEndWatch : public QObject
{
    Q_OBJECT
public:
    static const int DefaultGrace = 5000;
    // What the client says when it gives up on such a server.
    static QByteArray malformedAnswer() { return QByteArrayLiteral("The server's answer is malformed"); }

    explicit LineEndWatch(QObject *parent = nullptr);

    void setGrace(int ms) { m_timer.setInterval(ms); }
    int grace() const { return m_timer.interval(); }
    // After received bytes are handled: the grace starts again when what is
    // left unread ends in a CR; otherwise the watch stops.
    void check(const QByteArray &unread);
    void stop() { m_timer.stop(); }

signals:
    // No byte followed a CR within the grace.
    void loneCarriageReturn();

private:
    QTimer m_timer;
};

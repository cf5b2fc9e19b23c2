#include "SmtpReplyReader.h"

#include "NamedLogger.h"

#include <QIODevice>

#include <cctype>
#include <cstring>

static NamedLogger logger("QxtSmtp");

SmtpReplyReader::SmtpReplyReader(Client *client)
    : QObject(nullptr)
    , m_client(client)
{
    m_silenceTimer.setSingleShot(true);
    connect(&m_silenceTimer, &QTimer::timeout, this, &SmtpReplyReader::onSilence);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &SmtpReplyReader::onDeadline);
}

SmtpReplyReader::~SmtpReplyReader() = default;

void SmtpReplyReader::setTimeouts(int replyMs, int fallbackMs)
{
    m_replyTimeout = replyMs;
    m_fallbackTimeout = fallbackMs;
}

void SmtpReplyReader::reset()
{
    m_buffer.clear();
    m_bufferPos = 0;
    m_peakBuffered = 0;
    m_replyLines.clear();
    m_replyLineCount = 0;
    m_replyBytes = 0;
    m_due = { Greeting };
    m_held.clear();
}

void SmtpReplyReader::expect(Answer answer, int count)
{
    for (int i = 0; i < count; ++i)
        m_due.append(answer);
}

void SmtpReplyReader::hold(Answer answer, int count)
{
    for (int i = 0; i < count; ++i)
        m_held.append(answer);
}

void SmtpReplyReader::releaseHeld()
{
    m_due += m_held;
    m_held.clear();
}

void SmtpReplyReader::dropHeld()
{
    m_held.clear();
}

void SmtpReplyReader::discardUnread()
{
    m_buffer.clear();
    m_bufferPos = 0;
}

void SmtpReplyReader::updateTimers()
{
    const bool connected = m_client->connectionOpen();
    const int ms = m_client->silenceAllowed();
    if (ms > 0 && connected)
        m_silenceTimer.start(ms);
    else
        m_silenceTimer.stop();
    // The deadline of the reply now due runs from when it became due; bytes
    // that keep coming do not move it.
    const int deadline = m_replyTimeout > 0 ? m_replyTimeout : (ms > 0 ? ms : m_fallbackTimeout);
    if (!m_due.isEmpty() && connected && deadline > 0) {
        if (!m_deadlineTimer.isActive())
            m_deadlineTimer.start(deadline);
    } else {
        m_deadlineTimer.stop();
    }
}

void SmtpReplyReader::queueTimerUpdate()
{
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_updateQueued = false;
            updateTimers();
        },
        Qt::QueuedConnection);
}

void SmtpReplyReader::stopTimers()
{
    m_silenceTimer.stop();
    m_deadlineTimer.stop();
}

// A CR still last when the server has been silent for the whole time
// allowed: it ends its lines so, and waits for us. (A reply past its
// deadline is late, whatever its last byte: its bytes kept coming.)
void SmtpReplyReader::onSilence()
{
    if (!m_client->readerOpen() || m_client->silenceAllowed() <= 0)
        return;
    m_client->readFailed(awaitsLineFeed() ? Malformed : Silence, QByteArray());
}

void SmtpReplyReader::onDeadline()
{
    if (!m_client->readerOpen() || m_due.isEmpty())
        return;
    m_client->readFailed(Deadline, QByteArray());
}

void SmtpReplyReader::readFrom(QIODevice *device)
{
    // Taken a piece at a time: of whatever the server sends, the client holds
    // one piece and the bounded reply it is reading.
    while (m_client->readerOpen()) {
        const QByteArray piece = device->read(ReadPiece);
        if (piece.isEmpty())
            break;
        m_buffer += piece;
        m_peakBuffered = qMax(m_peakBuffered, m_buffer.size() + m_replyBytes);
        // Lines are taken from an offset and the buffer is cut once a piece.
        m_bufferPos = 0;
        while (m_client->readerOpen()) {
            const int end = nextLineEnd();
            if (end == BadLineEnd) {
                m_client->readFailed(Malformed, QByteArray());
                break;
            }
            if (end == NotIn)
                break;
            const QByteArray line = m_buffer.mid(m_bufferPos, end - m_bufferPos);
            m_bufferPos = end + 2;
            logger.trace(this) << "QxtSmtpPrivate::socketRead: received" << line;
            takeLine(line);
        }
        if (!m_client->readerOpen())
            break;
        m_buffer.remove(0, m_bufferPos);
        m_bufferPos = 0;
        if (m_replyBytes + m_buffer.size() > MaxReplyBytes)
            m_client->readFailed(TooLong, QByteArray());
    }
    if (!m_client->readerOpen())
        discardUnread();
}

int SmtpReplyReader::nextLineEnd() const
{
    const char *begin = m_buffer.constData() + m_bufferPos;
    const size_t left = size_t(m_buffer.size() - m_bufferPos);
    const char *lf = static_cast<const char *>(std::memchr(begin, '\n', left));
    const size_t span = lf ? size_t(lf - begin) : left;
    const char *cr = static_cast<const char *>(std::memchr(begin, '\r', span));
    if (lf)
        return cr && cr + 1 == lf ? m_bufferPos + int(cr - begin) : BadLineEnd;
    // A CR last may still get its LF; one with a byte after it cannot.
    return cr && size_t(cr - begin) + 1 < left ? BadLineEnd : NotIn;
}

void SmtpReplyReader::replyTaken()
{
    m_due.removeFirst();
    m_replyLineCount = 0;
    m_replyBytes = 0;
    m_deadlineTimer.stop(); // the next reply's runs from now
}

void SmtpReplyReader::takeLine(const QByteArray &line)
{
    m_replyBytes += line.size() + 2;
    if (++m_replyLineCount > MaxReplyLines || m_replyBytes > MaxReplyBytes) {
        m_client->readFailed(TooLong, QByteArray());
        return;
    }
    if (!m_due.isEmpty() && m_due.first() == Greeting) {
        // A refusal, or the greeting's last line, is the whole greeting.
        if (!line.startsWith('2') || (line.size() > 3 && line.at(3) == ' ')) {
            replyTaken();
            m_client->takeReply(line.left(3), { line });
        }
        return;
    }
    m_replyLines.append(line);
    if (line.left(3) != m_replyLines.first().left(3)) {
        m_client->readFailed(MixedCodes, line);
        return;
    }
    if (line.size() > 3 && line.at(3) == '-')
        return;
    QList<QByteArray> lines;
    lines.swap(m_replyLines);
    takeReply(lines);
}

void SmtpReplyReader::takeReply(const QList<QByteArray> &lines)
{
    const QByteArray code = lines.first().left(3);
    if (m_due.isEmpty()) {
        m_client->readFailed(NoCommand, lines.last());
        return;
    }
    const Answer answer = m_due.first();
    replyTaken();
    if (!fits(answer, code)) {
        m_client->readFailed(DoesNotFit, lines.last());
        return;
    }
    m_client->takeReply(code, lines);
}

bool SmtpReplyReader::fits(Answer answer, const QByteArray &code)
{
    if (code.size() != 3 || code.at(0) < '2' || code.at(0) > '5' || !isdigit(uchar(code.at(1)))
        || !isdigit(uchar(code.at(2))))
        return false;
    switch (answer) {
    case Intermediate:
        return code.at(0) != '2';
    case Completion:
        return code.at(0) != '3';
    case Greeting:
    case AnyAnswer:
        break;
    }
    return true;
}

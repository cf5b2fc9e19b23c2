/*
 * Runs one message retrieval as a state machine: dialog() takes one received line at a time and
 * returns the next command, or an empty array when nothing is to be sent. The LIST answer sets the
 * size limits, CAPA decides between resuming and starting afresh, and after RETR each data line
 * goes to writeLine(), which collects lines in m_pending until flushPending() hands them to the
 * device. The device appends, so a part that cannot be resumed must be removed before RETR goes
 * out. Completion and failure both set m_step to Done before finish(), and lines coming after that
 * are ignored.
 */
#include "QxtPop3RetrReply.h"
#include "QxtPop3.h"
#include "QxtPop3_p.h"

#include "core/NamedLogger.h"
#include "crypto/CryptFileDevice.h"

#include <QFile>
#include <QFileInfo>

static NamedLogger logger("QxtPop3RetrReply");

// Bytes of received lines collected before they go to the file in one write.
static const int WriteChunk = 32 * 1024;
// Data taken beyond twice the announced size, for servers that count a
// message's size loosely (line ends, dot-stuffing).
static const qint64 AnnouncedSizeSlack = 1024 * 1024;
// Data written between two looks at the disk's free space.
static const qint64 SpaceCheckInterval = 1024 * 1024;

QxtPop3RetrReply::QxtPop3RetrReply(int number, const QString &filePath, int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
    , m_filePath(filePath)
{
    setImpl(new QxtPop3RetrReplyImpl(*this, number, filePath));
}

QxtPop3RetrReplyImpl::QxtPop3RetrReplyImpl(QxtPop3Reply &reply, int number, const QString &filePath)
    : QxtPop3ReplyImpl(reply)
    , m_number(number)
    , m_filePath(filePath)
{
}

QxtPop3RetrReplyImpl::~QxtPop3RetrReplyImpl()
{
    // A reply destroyed in the middle of its data still writes the lines collected so far; after a
    // normal end the device is gone and this does nothing.
    closeDevice();
}

bool QxtPop3RetrReplyImpl::flushPending()
{
    // Nothing collected, or no device, counts as success: there was nothing that could fail.
    if (m_pending.isEmpty() || !m_device)
        return true;
    // A write that takes only part of the bytes is a failure too, not just one that returns an
    // error.
    const bool ok = m_device->write(m_pending) == m_pending.size();
    // Cleared after a failure as well, or the closeDevice() that follows would write the same
    // bytes again.
    m_pending.clear();
    return ok;
}

void QxtPop3RetrReplyImpl::abandon()
{
    // What was written stays in the file: the next retrieval may resume there.
    closeDevice();
    m_step = Done;
}

bool QxtPop3RetrReplyImpl::openDevice()
{
    QxtPop3 *pop = client();
    m_device = new CryptFileDevice(m_filePath, pop->filePassword(), pop->fileSalt());
    if (!m_device->open(QIODevice::WriteOnly | QIODevice::Append)) {
        logger.error(pop) << "Cannot open file " << m_filePath;
        delete m_device;
        // A null m_device stands for "not open" in flushPending(), closeDevice() and the RETR
        // answer, so it must not be left dangling.
        m_device = nullptr;
        return false;
    }
    return true;
}

void QxtPop3RetrReplyImpl::closeDevice()
{
    if (!m_device)
        return;
    // The result is not passed on: a caller that must know whether the data was written calls
    // flushPending() itself first, as the end of the data does.
    flushPending();
    m_device->close();
    delete m_device;
    m_device = nullptr;
}

void QxtPop3RetrReplyImpl::removeFile()
{
    closeDevice();
    if (QFile::exists(m_filePath))
        QFile::remove(m_filePath);
}

// Returns an empty array so that dialog() can end a step with "return fail(...)" and send nothing
// more.
QByteArray QxtPop3RetrReplyImpl::fail(const QString &errorString)
{
    m_step = Done;
    finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, errorString);
    return QByteArray();
}

// bytes may be negative, when the file already holds more than the announced size. With 100 MiB
// available and a margin of 60 MiB, 40 MiB pass and one byte more does not.
bool QxtPop3RetrReplyImpl::hasRoomFor(qint64 bytes) const
{
    QxtPop3 *pop = client();
    const qint64 available = pop->freeSpace(m_filePath);
    // Unknown: nothing to go by.
    return available < 0 || available - bytes >= pop->minFreeSpace();
}

QByteArray QxtPop3RetrReplyImpl::refuse(QxtPop3RetrReply::Refusal refusal, const QString &errorString)
{
    const bool dataUnderWay = m_step == Data;
    logger.error(client()) << "message" << m_number << "refused:" << errorString;
    // Dropped first, since removeFile() closes the device and closing writes whatever is still
    // collected.
    m_pending.clear();
    if (refusal == QxtPop3RetrReply::NoDiskSpace && m_step == ListAnswer)
        closeDevice();
    else
        removeFile();
    // The cast relies on QxtPop3RetrReply's constructor being what creates this object. The
    // details are stored before fail() so that they can be read as soon as the reply is finished.
    auto &reply = static_cast<QxtPop3RetrReply &>(m_reply);
    reply.m_refusal = refusal;
    reply.m_refusedSize = qMax(m_expectedSize, m_received);
    reply.m_announcedSize = m_expectedSize;
    if (dataUnderWay) {
        reply.m_refusedHeader = m_header;
        client()->d->abortLater();
    }
    return fail(errorString);
}

QByteArray QxtPop3RetrReplyImpl::retrCommand(const QByteArray &argument)
{
    m_step = RetrAnswer;
    return QxtPop3::buildCommand("RETR", argument);
}

QByteArray QxtPop3RetrReplyImpl::dialog(QByteArray received)
{
    switch (m_step) {
    case Start:
        m_step = ListAnswer;
        return QxtPop3::buildCommand("LIST", QByteArray::number(m_number));
    case ListAnswer: {
        if (!QxtPop3::isAnswerOk(received))
            return fail(QString::fromLatin1(received.simplified()));
        // "+OK <number> <size>"; a server that leaves out the size gets 0.
        m_expectedSize = qMax<qint64>(0, received.simplified().split(' ').value(2).toLongLong());
        const qint64 maximum = client()->maxMessageSize();
        if (m_expectedSize > maximum)
            return refuse(QxtPop3RetrReply::TooLarge, QStringLiteral("Message larger than the most taken"));
        // A part already held needs no room again, whether it is resumed or
        // replaced.
        if (!hasRoomFor(m_expectedSize - QFileInfo(m_filePath).size()))
            return refuse(QxtPop3RetrReply::NoDiskSpace, QStringLiteral("Not enough free disk space"));
        // An announced 10 MiB allows 21 MiB of data, or the maximum if that is less; with no size
        // announced only the maximum holds.
        m_allowedSize = m_expectedSize > 0 ? qMin(maximum, 2 * m_expectedSize + AnnouncedSizeSlack) : maximum;
        m_step = CapaAnswer;
        return QxtPop3::buildCommand("CAPA", QByteArray());
    }
    case CapaAnswer:
        if (QxtPop3::isAnswerOk(received)) {
            m_step = Capabilities;
            return QByteArray();
        }
        // Without a capability list there is no resuming, so a part already held goes and the
        // message is fetched from its start.
        m_resumeOffered = false;
        removeFile();
        return retrCommand(QByteArray::number(m_number));
    case Capabilities: {
        const QByteArray line = received.simplified();
        if (!m_resumeOffered && line.contains("X-NORVANE-RETR"))
            m_resumeOffered = true;
        // The decision waits for the lone dot that ends the list, so the capability may stand in
        // any line of it.
        if (line != ".")
            return QByteArray();
        QByteArray argument = QByteArray::number(m_number);
        if (QFile::exists(m_filePath)) {
            if (m_resumeOffered) {
                if (!openDevice())
                    return fail(QStringLiteral("Cannot open file"));
                // Both counters start at what is held, so the limits apply to the whole message
                // and not just to the resumed rest. With 4096 bytes held of message 3 the command
                // becomes "RETR 3 4096".
                m_stored = m_device->size();
                m_received = m_stored;
                argument += ' ' + QByteArray::number(m_stored);
                logger.debug(client()) << "Retr from position: " << m_stored << " file: " << m_filePath;
            } else {
                removeFile();
            }
        }
        return retrCommand(argument);
    }
    case RetrAnswer:
        if (!QxtPop3::isAnswerOk(received)) {
            removeFile();
            return fail(QString::fromLatin1(received.simplified()));
        }
        // When resuming, the device has been open since the command was built; otherwise it is
        // opened only now, so a refused RETR creates no file.
        if (!m_device && !openDevice())
            return fail(QStringLiteral("Cannot open file"));
        // A message still arriving is never cut off: only silence ends it.
        dropDeadline();
        m_step = Data;
        // A resumed transfer starts somewhere inside the message, where its first lines cannot be
        // taken for the header.
        m_headerOpen = m_stored == 0;
        return QByteArray();
    case Data: {
        if (QxtPop3::isEndOfData(received)) {
            // Success needs both the collected lines and the device's own buffer written out, and
            // this has to be known before the device is closed. Closing comes before finish(), so
            // the file is complete when the reply reports it.
            const bool flushed = flushPending() && m_device->flush();
            closeDevice();
            if (!flushed)
                return fail(QStringLiteral("Cannot write file"));
            m_step = Done;
            finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
            return QByteArray();
        }
        writeLine(received);
        return QByteArray();
    }
    case Done:
        break;
    }
    return QByteArray();
}

void QxtPop3RetrReplyImpl::writeLine(const QByteArray &line)
{
    // Both counters take the line as received, stuffed dot and line end included, and run ahead of
    // the file by what m_pending holds.
    m_received += line.size();
    m_stored += line.size();
    if (m_headerOpen) {
        // Only this copy is unstuffed: "..x" becomes ".x" here, while the file keeps both dots.
        m_header += line.startsWith("..") ? line.mid(1) : line;
        // The blank line that ends the header is kept in it. A line crossing HeaderLimit is first
        // added whole, then cut at the limit.
        if (line == "\r\n" || line == "\n" || m_header.size() >= QxtPop3RetrReply::HeaderLimit) {
            m_headerOpen = false;
            m_header.truncate(QxtPop3RetrReply::HeaderLimit);
        }
    }
    // A server that sends without end must not fill the disk. Without an
    // announced size the message is larger than the most taken: that does
    // not pass, unlike a server's loose count.
    if (m_stored > m_allowedSize) {
        if (m_expectedSize > 0)
            refuse(QxtPop3RetrReply::PastAnnouncedSize, QStringLiteral("Message data far past its announced size"));
        else
            refuse(QxtPop3RetrReply::TooLarge, QStringLiteral("Message data past the most taken, no size announced"));
        // refuse() has closed and removed the file, so this line must not be collected any more.
        return;
    }
    m_sinceSpaceCheck += line.size();
    if (m_sinceSpaceCheck >= SpaceCheckInterval) {
        m_sinceSpaceCheck = 0;
        // Asks for the margin alone, since data already written has lowered the free space.
        if (!hasRoomFor(0)) {
            refuse(QxtPop3RetrReply::NoDiskSpace, QStringLiteral("Not enough free disk space"));
            return;
        }
    }
    // The clock is looked at only every 30 lines or when the announced size is reached exactly,
    // and messages are logged more than a second apart.
    if (++m_lineCount >= 30 || m_stored == m_expectedSize) {
        if (!m_progressClock.isValid() || m_progressClock.elapsed() > 1000) {
            logger.debug(client()) << "process message: " << m_number << " " << m_stored << "/" << m_expectedSize;
            m_progressClock.start();
        }
        m_lineCount = 0;
    }
    if (m_pending.isEmpty())
        m_pending.reserve(WriteChunk + 1024);
    m_pending += line;
    if (m_pending.size() >= WriteChunk && !flushPending()) {
        // The rest of the message is still on the wire: the connection cannot go on.
        logger.error(client()) << "Cannot write file " << m_filePath;
        // The file is closed but, unlike after most refusals, not removed.
        closeDevice();
        client()->d->abortLater();
        fail(QStringLiteral("Cannot write file"));
    }
}

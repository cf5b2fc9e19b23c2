// The mail transactions of QxtSmtp: queue, MAIL/RCPT (pipelined or not), the
// resumable upload, DATA with the body streamed from the content file, RSET.

#include "CryptFileDevice.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "QxtSmtp.h"
#include "QxtSmtp_p.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSslSocket>

#include <sys/stat.h>

static NamedLogger logger("QxtSmtp");

namespace {

bool hasLineBreakOrNul(const QByteArray &value)
{
    return value.contains('\r') || value.contains('\n') || value.contains('\0');
}

// The whole address text counts, display name included: a line break there
// is never part of a legitimate address, whatever the angle brackets say.
bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// What tells one state of a file from another: device, inode, size and the
// change times. Empty when the file cannot be looked at.
QByteArray fileIdentity(const QString &fileName)
{
    struct stat info;
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return QByteArray();
    const qint64 fields[]
        = { qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
              qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec) };
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}

bool isHex(const QByteArray &value)
{
    for (const char c : value) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

int QxtSmtp::send(const QxtMailMessage &mail)
{
    const int id = ++d->nextId;
    d->pending.append(qMakePair(id, mail));
    // Started from the event loop, not inside this call: a mail that fails at
    // once must be reported after the caller has learnt its id.
    if (d->state == QxtSmtpPrivate::Waiting) {
        QxtSmtpPrivate *priv = d;
        QMetaObject::invokeMethod(
            d,
            [priv] {
                if (priv->state == QxtSmtpPrivate::Waiting)
                    priv->sendNext();
            },
            Qt::QueuedConnection);
    }
    return id;
}

QList<int> QxtSmtp::cancel(const QList<int> &ids)
{
    QList<int> tooLate;
    for (const int id : ids) {
        for (int i = 0; i < d->pending.size(); ++i) {
            if (d->pending.at(i).first != id)
                continue;
            // Too late: the data is out, or the mail is already being dropped.
            if (i == 0
                && (d->state == QxtSmtpPrivate::BodySent
                    || (d->state == QxtSmtpPrivate::Resetting && d->dropAfterReset))) {
                tooLate.append(id);
                break;
            }
            const bool underWay = i == 0
                && (d->state == QxtSmtpPrivate::MailToSent || d->state == QxtSmtpPrivate::RcptAckPending
                    || d->state == QxtSmtpPrivate::ResumeSent || d->state == QxtSmtpPrivate::SendingBody
                    || (d->state == QxtSmtpPrivate::Resetting && d->mailAfterReset));
            if (underWay)
                d->cancelled.insert(id);
            else
                d->pending.removeAt(i);
            break;
        }
    }
    if (d->state == QxtSmtpPrivate::SendingBody && d->bodyStarted)
        d->pumpBody();
    return tooLate;
}

QList<int> QxtSmtp::pendingIds() const
{
    QList<int> ids;
    for (const auto &entry : qAsConst(d->pending))
        ids.append(entry.first);
    return ids;
}

QByteArray QxtSmtpPrivate::extractAddress(const QString &text)
{
    int depth = 0;
    bool quoted = false;
    int start = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (start < 0) {
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')'))
                depth = qMax(0, depth - 1);
            else if (c == QLatin1Char('"') && depth == 0)
                quoted = true;
            else if (c == QLatin1Char('<') && depth == 0)
                start = i + 1;
        } else if (c == QLatin1Char('>')) {
            return text.mid(start, i - start).toLatin1();
        }
    }
    return text.toLatin1();
}

void QxtSmtpPrivate::sendNext()
{
    if (state == Disconnected)
        return;
    if (pending.isEmpty()) {
        releaseContent();
        state = Waiting;
        emit q->finished();
        return;
    }
    if (state != Waiting) {
        // RSET may lead a pipelined group: the next mail's MAIL FROM and RCPT
        // TO go out with it instead of one round trip later. A mail that
        // cannot go out fails once the RSET is answered, as without it.
        QByteArray out = "RSET\r\n";
        mailAfterReset = false;
        if (extensions.contains(QStringLiteral("PIPELINING"))) {
            int code = 0;
            QByteArray text;
            const QByteArray commands = mailCommands(&code, &text);
            mailAfterReset = !commands.isEmpty();
            out += commands;
        }
        write(out);
        state = Resetting;
        return;
    }
    startMail();
}

void QxtSmtpPrivate::writeReset()
{
    write("RSET\r\n");
    state = Resetting;
}

void QxtSmtpPrivate::startMail()
{
    int code = 0;
    QByteArray text;
    const QByteArray out = mailCommands(&code, &text);
    if (out.isEmpty()) {
        failMail(code, text);
        return;
    }
    state = extensions.contains(QStringLiteral("PIPELINING")) ? RcptAckPending : MailToSent;
    write(out);
}

QByteArray QxtSmtpPrivate::mailCommands(int *failCode, QByteArray *failText)
{
    const QxtMailMessage mail = pending.first().second;
    mailAck = false;
    rcptAck = 0;
    rcptNumber = 0;
    answered = 0;
    rejected = false;
    bodyStarted = false;
    recipients = mail.recipients(QxtMailMessage::To) + mail.recipients(QxtMailMessage::Cc)
        + mail.recipients(QxtMailMessage::Bcc);
    if (recipients.isEmpty()) {
        *failCode = 1;
        *failText = QByteArrayLiteral("e-mail has no recipients");
        return QByteArray();
    }
    // Nothing taken from the mail may end a command line early.
    bool clean = !hasLineBreakOrNul(mail.sender()) && isHex(mail.key())
        && !hasLineBreakOrNul(QFileInfo(mail.contentFile()).fileName().toLatin1());
    for (const QString &recipient : qAsConst(recipients))
        clean = clean && !hasLineBreakOrNul(recipient);
    if (!clean) {
        *failCode = 1;
        *failText = QByteArrayLiteral("e-mail has an address with a line break or NUL");
        return QByteArray();
    }
    // A content file that cannot be read is found before the server waits for
    // data. The open file is kept for the upload.
    closeContent(false);
    contentDevice = takePreparedContent(pending.first().first, mail.contentFile());
    if (!contentDevice) {
        contentDevice = new CryptFileDevice(
            mail.contentFile(), PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        if (!contentDevice->open(QIODevice::ReadOnly)) {
            closeContent(false);
            *failCode = -1;
            *failText = QByteArrayLiteral("Content file can't open");
            return QByteArray();
        }
    }

    QByteArray out = "MAIL FROM:<" + extractAddress(mail.sender()) + ">\r\n";
    if (extensions.contains(QStringLiteral("PIPELINING"))) {
        for (const QString &recipient : qAsConst(recipients))
            out += rcptLine(recipient, mail.key());
    }
    return out;
}

QByteArray QxtSmtpPrivate::rcptLine(const QString &recipient, const QByteArray &key) const
{
    const QByteArray address = extractAddress(recipient);
    if (!key.isEmpty() && !Utils::isNorvaneAccount(QString::fromLatin1(address)))
        return "RCPT TO:<" + address + "> KEY=" + key + "\r\n";
    return "RCPT TO:<" + address + ">\r\n";
}

void QxtSmtpPrivate::sendNextRcpt(const QByteArray &code, const QByteArray &line)
{
    const QxtMailMessage mail = pending.first().second;
    const int id = pending.first().first;
    const int index = answered++;
    if (!code.startsWith('2')) {
        if (!rejected) {
            rejected = true;
            if (index == 0) {
                emit q->senderRejected(id, mail.sender());
                emit q->senderRejected(id, mail.sender(), line);
            } else {
                emit q->recipientRejected(id, recipients.value(index - 1));
                emit q->recipientRejected(id, recipients.value(index - 1), line);
            }
        }
    } else if (index == 0) {
        mailAck = true;
    } else {
        ++rcptAck;
    }
    if (state == Disconnected)
        return;
    const int expected = 1 + recipients.size();
    if (state == RcptAckPending) {
        rcptNumber = qMax(0, answered - 1);
        if (answered < expected)
            return; // the pipelined answers still on their way belong to this mail
    } else if (!rejected && answered < expected) {
        write(rcptLine(recipients.at(rcptNumber), mail.key()));
        ++rcptNumber;
        return;
    }
    if (rejected) {
        // The mail is over; it leaves the queue when the RSET is answered.
        dropAfterReset = true;
        writeReset();
        return;
    }
    proceedToData(code, line);
}

void QxtSmtpPrivate::proceedToData(const QByteArray &code, const QByteArray &line)
{
    const int id = pending.first().first;
    if (rcptAck == 0) {
        failMail(code.toInt(), line);
        return;
    }
    if (cancelled.remove(id)) {
        pending.removeFirst();
        writeReset();
        return;
    }
    if (extensions.contains(QStringLiteral("RDTR"))) {
        const QByteArray name = QFileInfo(pending.first().second.contentFile()).fileName().toLatin1();
        write("RDTR UID=" + name + "\r\n", SmtpReplyReader::Intermediate);
        state = ResumeSent;
    } else {
        write("DATA\r\n", SmtpReplyReader::Intermediate);
        offset = 0;
        state = SendingBody;
        // The first piece is read while the server answers, after DATA is out.
        if (reading)
            prefillPending = true;
        else
            prefillBody();
    }
}

void QxtSmtpPrivate::resumeAnswer(const QByteArray &code, const QByteArray &line)
{
    currentId = pending.first().first;
    if (code != "358") {
        failMail(code.toInt(), line);
        return;
    }
    const int first = line.indexOf(' ');
    const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    const QByteArray text = first < 0 ? QByteArray() : line.mid(first + 1, second < 0 ? -1 : second - first - 1);
    bool ok = false;
    const qint64 held = text.toLongLong(&ok);
    if (!ok || held < 0) {
        logger.error(this) << "Invalid already received size: " << text;
        failMailInData(358, line);
        return;
    }
    offset = held;
    state = SendingBody;
    startBody(code, line);
}

void QxtSmtpPrivate::startBody(const QByteArray &code, const QByteArray &line)
{
    currentId = pending.first().first;
    if (!code.startsWith('3')) {
        failMail(code.toInt(), line);
        return;
    }
    if (cancelled.contains(currentId)) {
        // Cancelled while the server was answering: leave without a terminator.
        cancelled.remove(currentId);
        pending.removeFirst();
        state = Disconnected;
        socket->abort();
        return;
    }
    // The file opened by the checks before MAIL FROM is used when it is still
    // there: a content file removed in between (the mail was dropped
    // elsewhere) is not sent from the open handle.
    // A piece read ahead is dropped with the device (the file is read afresh).
    const QString contentFile = pending.first().second.contentFile();
    if (!contentDevice || !contentDevice->isOpen() || contentDevice->pos() != (chunkReady ? offset : 0)
        || contentDevice->fileName() != contentFile || !QFileInfo::exists(contentFile)) {
        if (chunkReady)
            offset = 0;
        closeContent(false);
        contentDevice = new CryptFileDevice(
            contentFile, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        if (!contentDevice->open(QIODevice::ReadOnly)) {
            closeContent(false);
            failMailInData(-1, QByteArrayLiteral("Content file can't open"));
            return;
        }
    }
    totalSize = contentDevice->size();
    if (offset > totalSize) {
        logger.error(this) << "The server holds more than the content file: " << offset << "/" << totalSize;
        closeContent(false);
        failMailInData(358, line);
        return;
    }
    if (!chunkReady) {
        encoder.reset();
        if (offset > 0) {
            char previous = 0;
            if (!contentDevice->seek(offset - 1) || !contentDevice->getChar(&previous)) {
                closeContent(false);
                failMailInData(-1, QByteArrayLiteral("Content file can't open"));
                return;
            }
            encoder.resumeAfter(previous);
        }
        lineCount = 0;
        bodyDone = false;
    }
    logger.info(this) << "Sending message with id: " << currentId;
    bodyStarted = true;
    setWrittenConnection(true);
    // Lines that came in the same read as the go-ahead are handled first.
    if (reading)
        bodyStartPending = true;
    else
        pumpBody();
}

// A reply while the body goes out, before its end: the server refuses the
// mail (or is out of step). The mail fails with the server's line; the server
// still takes what we send for message text, so the connection ends instead
// of an RSET.
void QxtSmtpPrivate::lineDuringBody(const QByteArray &code, const QByteArray &line)
{
    failMailInData(code.toInt(), line);
}

void QxtSmtpPrivate::onBytesWritten()
{
    if (contentDevice && contentDevice->isOpen())
        pumpBody();
}

// Sends message data while the socket has room, up to one turn's share;
// bytesWritten, or a queued call when the kernel took everything, brings the
// pump back. Calls made while it runs (a flush reports bytes written, or hands
// over the next answer) return at once: the loop reads the state afresh on
// every round, whichever mail it then belongs to.
void QxtSmtpPrivate::pumpBody()
{
    if (pumping)
        return;
    QScopedValueRollback<bool> guard(pumping, true);
    // Called again when the socket took data: the upload makes progress.
    updateAnswerTimer();
    qint64 sentThisTurn = 0;
    while (contentDevice && bodyStarted && socket->state() == QAbstractSocket::ConnectedState) {
        if (cancelled.contains(currentId)) {
            cancelled.remove(currentId);
            setWrittenConnection(false);
            state = Disconnected;
            closeContent(true);
            if (!pending.isEmpty() && pending.first().first == currentId)
                pending.removeFirst();
            outgoing.clear();
            socket->abort();
            return;
        }
        const qint64 waiting = socket->bytesToWrite() + socket->encryptedBytesToWrite();
        if (bodyDone && !chunkReady) { // all read, and sent
            if (waiting == 0) {
                setWrittenConnection(false);
                // The file stays until the final answer: should that be lost,
                // a later try sends these same bytes again (and resumes
                // where the server's copy of them ends).
                closeContent(false);
                // While the server takes the data, the next mail gets ready.
                prepareNextContent();
            }
            return;
        }
        if (waiting >= BodyWindow)
            return;
        if (sentThisTurn >= BodyTurn) {
            if (!pumpQueued) {
                pumpQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        pumpQueued = false;
                        pumpBody();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
        const qint64 size = BodyWindow - waiting;
        if (!sendBodyChunk(size))
            return;
        sentThisTurn += size;
        // Sent at once (a TLS socket encrypts it now, not on a later turn);
        // this may call back into the pump and hand over answers.
        socket->flush();
    }
}

void QxtSmtpPrivate::prefillBody()
{
    if (state != SendingBody || bodyStarted || chunkReady || offset != 0 || !contentDevice || !contentDevice->isOpen()
        || contentDevice->pos() != 0)
        return;
    totalSize = contentDevice->size();
    encoder.reset();
    lineCount = 0;
    bodyDone = false;
    if (fillBodyChunk(BodyWindow)) {
        chunkReady = true;
        return;
    }
    // Read again at the go-ahead, which then reports the failure.
    closeContent(false);
    offset = 0;
    bodyDone = false;
}

bool QxtSmtpPrivate::sendBodyChunk(qint64 size)
{
    if (chunkReady) {
        chunkReady = false; // the piece read ahead goes first
    } else if (!fillBodyChunk(size)) {
        logger.error(this) << "Cannot read the content file of message" << currentId << "at" << offset;
        closeContent(false);
        failMailInData(-1, QByteArrayLiteral("Content file can't read"));
        return false;
    }
    if (bodyDone) {
        state = BodySent; // the final answer can come before the socket reports the last bytes written
        reader.expect(SmtpReplyReader::Completion);
        updateAnswerTimer(); // the final answer is due from now
        // The last piece needs no pacing: straight out when the socket holds
        // nothing unsent.
        sendNow(chunk);
    } else {
        // Through the socket, which paces the upload with bytesWritten.
        socket->write(chunk);
    }
    return true;
}

bool QxtSmtpPrivate::fillBodyChunk(qint64 size)
{
    chunk.resize(0);
    const bool progressLogged = logger.node()->isOn(LogLevel::DEBUG);
    while (chunk.size() < size && !bodyDone) {
        raw.resize(int(qMax<qint64>(1, qMin<qint64>(BodyWindow, size - chunk.size()))));
        const qint64 got = contentDevice->read(raw.data(), raw.size());
        raw.resize(int(qMax<qint64>(0, got)));
        if (raw.isEmpty() && offset < totalSize)
            return false;
        offset += raw.size();
        if (progressLogged) {
            lineCount += raw.count('\n');
            if (lineCount >= 30 || offset >= totalSize) {
                if (!progressClock.isValid() || progressClock.elapsed() > 1000) {
                    logger.debug(this) << "process message: " << currentId << " " << offset << "/" << totalSize;
                    progressClock.start();
                }
                lineCount = 0;
            }
        }
        encoder.encode(raw, &chunk);
        if (offset >= totalSize) {
            bodyDone = true;
            encoder.finish(&chunk);
        }
    }
    return true;
}

void QxtSmtpPrivate::finalAnswer(const QByteArray &code, const QByteArray &line)
{
    if (pending.isEmpty()) {
        sendNext();
        return;
    }
    const int id = pending.first().first;
    const QString contentFile = pending.takeFirst().second.contentFile();
    if (bodyDone && contentDevice) {
        setWrittenConnection(false);
        closeContent(false);
    }
    // Answered: the server is done with this upload.
    QFile::remove(contentFile);
    if (!code.startsWith('2')) {
        emit q->mailFailed(id, code.toInt());
        emit q->mailFailed(id, code.toInt(), line);
    } else {
        const int pos = line.indexOf("id=");
        if (pos > 0)
            emit q->hbMailSent(QString::fromLatin1(line.mid(pos + 3)), id);
        emit q->mailSent(id);
    }
    sendNext();
}

void QxtSmtpPrivate::resetAnswer(const QByteArray &code, const QByteArray &line)
{
    const bool mailFollows = mailAfterReset;
    mailAfterReset = false;
    if (!code.startsWith('2')) {
        failConnection(line);
        return;
    }
    if (dropAfterReset) {
        dropAfterReset = false;
        if (!pending.isEmpty())
            pending.removeFirst();
    }
    if (mailFollows) {
        state = RcptAckPending; // the next answers are those of MAIL FROM and RCPT TO
        return;
    }
    state = Waiting;
    sendNext();
}

void QxtSmtpPrivate::failMail(int code, const QByteArray &text)
{
    const int id = pending.first().first;
    pending.removeFirst();
    emit q->mailFailed(id, code);
    emit q->mailFailed(id, code, text);
    sendNext();
}

void QxtSmtpPrivate::failMailInData(int code, const QByteArray &text)
{
    const int id = pending.isEmpty() ? currentId : pending.first().first;
    if (!pending.isEmpty())
        pending.removeFirst();
    setWrittenConnection(false);
    closeContent(false);
    state = Disconnected;
    emit q->mailFailed(id, code);
    emit q->mailFailed(id, code, text);
    // Anything more we wrote would be taken for message text.
    socket->abort();
}

void QxtSmtpPrivate::setWrittenConnection(bool on)
{
    disconnect(socket, &QSslSocket::bytesWritten, this, &QxtSmtpPrivate::onBytesWritten);
    disconnect(socket, &QSslSocket::encryptedBytesWritten, this, &QxtSmtpPrivate::onBytesWritten);
    if (on) {
        connect(socket, &QSslSocket::bytesWritten, this, &QxtSmtpPrivate::onBytesWritten);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &QxtSmtpPrivate::onBytesWritten);
    }
}

void QxtSmtpPrivate::closeContent(bool removeFile)
{
    if (!contentDevice)
        return;
    contentDevice->close();
    if (removeFile)
        contentDevice->remove();
    delete contentDevice;
    contentDevice = nullptr;
    bodyStarted = false;
    chunkReady = false;
}

void QxtSmtpPrivate::prepareNextContent()
{
    dropPreparedContent();
    if (pending.size() < 2 || state == Disconnected)
        return;
    const QPair<int, QxtMailMessage> &next = pending.at(1);
    const QString fileName = next.second.contentFile();
    // Looked at before the open: a file changed after this is told apart
    // when the mail starts, and opened afresh then.
    const QByteArray identity = fileIdentity(fileName);
    if (identity.isEmpty())
        return; // the checks before MAIL FROM report it
    const QByteArray password = PasswordHolder::instance()->password();
    const QByteArray salt = PasswordHolder::instance()->salt();
    auto *device = new CryptFileDevice(fileName, password, salt);
    if (!device->open(QIODevice::ReadOnly)) {
        delete device;
        return;
    }
    prepared.device = device;
    prepared.id = next.first;
    prepared.password = password;
    prepared.salt = salt;
    prepared.identity = identity;
}

CryptFileDevice *QxtSmtpPrivate::takePreparedContent(int id, const QString &fileName)
{
    CryptFileDevice *device = prepared.device;
    const bool same = device && prepared.id == id && device->fileName() == fileName
        && prepared.password == PasswordHolder::instance()->password()
        && prepared.salt == PasswordHolder::instance()->salt() && fileIdentity(fileName) == prepared.identity;
    if (!same) {
        dropPreparedContent();
        return nullptr;
    }
    prepared.device = nullptr;
    dropPreparedContent();
    return device;
}

void QxtSmtpPrivate::releaseContent()
{
    closeContent(false);
    dropPreparedContent();
}

void QxtSmtpPrivate::dropPreparedContent()
{
    delete prepared.device; // closes it; the file stays
    prepared.device = nullptr;
    prepared.id = 0;
    prepared.password.clear(); // shared with the password holder: no copy of the key stays
    prepared.salt.clear();
    prepared.identity.clear();
}

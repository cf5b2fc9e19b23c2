#pragma once

#include "QxtPop3Reply.h"

#include <QElapsedTimer>

class CryptFileDevice;

// RETR n into an encrypted file: LIST n, CAPA, then "RETR n" or, when the
// server offers X-NORVANE-RETR and part of the message is already in the file,
// "RETR n <bytes held>" and the rest is appended. Lines are written as
// received (line ends and dot-stuffing kept), in chunks of at most 32 KiB.
//
// A message the client will not take fails with a refusal: one announced
// larger than QxtPop3::maxMessageSize or too large for the free disk space
// is refused before RETR (the connection goes on); one whose data runs far
// past its announced size (twice it and 1 MiB more), past the maximum when
// no size was announced (too large, then), or while the disk's free space
// falls below QxtPop3::minFreeSpace, is cut off and the connection ends (the
// rest of it is still on the wire). The file is removed, but for a refusal
// for free space at the LIST answer: what an earlier retrieval left in it is
// where a resumed one goes on once there is room (the room asked for counts
// it). A message cut off keeps its header block as far as it arrived
// (refusedHeader), so that the user can be told whose message it was.
class QxtPop3RetrReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    enum Refusal { NotRefused = 0, TooLarge = 1, PastAnnouncedSize = 2, NoDiskSpace = 3 };

    QxtPop3RetrReply(int number, const QString &filePath, int timeout, QxtPop3 *parent);
    QString filePath() const { return m_filePath; }
    Refusal refusal() const { return m_refusal; }
    // The bytes of a refused message as far as known: its announced size, or
    // what had arrived when it was cut off, whichever is more.
    qint64 refusedSize() const { return m_refusedSize; }
    // The size its server announced (0: none).
    qint64 announcedSize() const { return m_announcedSize; }
    // The header block of a message cut off during its data, as far as it
    // arrived (at most HeaderLimit bytes, dot-stuffing undone); empty when
    // none arrived in this retrieval.
    QByteArray refusedHeader() const { return m_refusedHeader; }
    static const int HeaderLimit = 64 * 1024;

private:
    QString m_filePath;
    Refusal m_refusal = NotRefused;
    qint64 m_refusedSize = 0;
    qint64 m_announcedSize = 0;
    QByteArray m_refusedHeader;
    friend class QxtPop3RetrReplyImpl;
};

class QxtPop3RetrReplyImpl : public QxtPop3ReplyImpl
{
public:
    QxtPop3RetrReplyImpl(QxtPop3Reply &reply, int number, const QString &filePath);
    ~QxtPop3RetrReplyImpl() override;
    QByteArray dialog(QByteArray received) override;
    void abandon() override;

private:
    enum Step { Start, ListAnswer, CapaAnswer, Capabilities, RetrAnswer, Data, Done };
    QByteArray retrCommand(const QByteArray &argument);
    bool openDevice();
    void closeDevice();
    void removeFile();
    QByteArray fail(const QString &errorString);
    // Refuses the message: the file goes; with its data under way the
    // connection ends too.
    QByteArray refuse(QxtPop3RetrReply::Refusal refusal, const QString &errorString);
    // Free space for this much more data and the margin.
    bool hasRoomFor(qint64 bytes) const;
    void writeLine(const QByteArray &line);
    bool flushPending();

    Step m_step = Start;
    int m_number;
    QString m_filePath;
    CryptFileDevice *m_device = nullptr;
    qint64 m_expectedSize = 0;
    qint64 m_allowedSize = 0; // beyond it the data is refused
    qint64 m_sinceSpaceCheck = 0;
    qint64 m_stored = 0;
    qint64 m_received = 0;
    bool m_resumeOffered = false;
    int m_lineCount = 0;
    QElapsedTimer m_progressClock;
    // Lines not yet handed to the device: written in chunks, not one call per line.
    QByteArray m_pending;
    // The message's header block while it arrives (a retrieval from its start).
    QByteArray m_header;
    bool m_headerOpen = false;
};

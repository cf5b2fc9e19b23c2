#pragma once

#include "QxtPop3Reply.h"

#include <QElapsedTimer>

class CryptFileDevice;

// RETR n into an encrypted file: LIST n, CAPA, then "RETR n" or, when the
// server offers X-NORVANE-RETR and part of the message is already in the file,
// "RETR n <bytes held>" and the rest is appended. Lines are written as
// received (line ends and dot-stuffing kept), in chunks of at most 32 KiB.
class QxtPop3RetrReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3RetrReply(int number, const QString &filePath, int timeout, QxtPop3 *parent);
    QString filePath() const { return m_filePath; }

private:
    QString m_filePath;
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
    void writeLine(const QByteArray &line);
    bool flushPending();

    Step m_step = Start;
    int m_number;
    QString m_filePath;
    CryptFileDevice *m_device = nullptr;
    qint64 m_expectedSize = 0;
    qint64 m_stored = 0;
    qint64 m_received = 0;
    bool m_resumeOffered = false;
    int m_lineCount = 0;
    QElapsedTimer m_progressClock;
    // Lines not yet handed to the device: written in chunks, not one call per line.
    QByteArray m_pending;
};

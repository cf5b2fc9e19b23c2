#pragma once

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfoList>
#include <QRecursiveMutex>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <functional>

// Receives every message of the process through Qt's message handler and
// appends it to the day's file in the log folder ("<base>_yyMMdd.log"),
// echoing it to the console. Until a folder is set the lines are held (up to
// kPendingLimit bytes) and written there when it is: nothing goes to the
// working folder the program was started in. Keeps the folder within an age limit (files of
// keepDays or more days back go at the first message of a day) and a size
// limit (the oldest files are deleted, or cut at their head, until the total
// is reserveSize below maxTotalSize). Lines end with CR LF in the files.
class LogFileWriter
{
public:
    static constexpr qint64 kDefaultMaxTotalSize = 10485760;
    static constexpr qint64 kDefaultReserveSize = 1048576;
    static constexpr quint16 kDefaultKeepDays = 7;
    static constexpr qint64 kPendingLimit = 1048576;

    // The process-wide writer; the message handler is installed before main.
    static LogFileWriter &instance();
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // A writer with the built-in defaults (no folder yet, "logger", 10 MiB,
    // 1 MiB, 7 days).
    LogFileWriter();

    void handleMessage(QtMsgType type, const QString &message);

    // The folder of the files; the lines held so far are written there. An
    // empty folder holds the lines again.
    void setLogDir(const QString &dir);
    // Empty until a folder is set.
    QString logDir();
    void setMaxTotalSize(qint64 size);
    void setReserveSize(qint64 size);
    void setBaseName(const QString &baseName);
    void setKeepDays(quint16 days);
    QString currentFileName();
    QString fileNameFormat() const;
    qint64 totalSize() const { return m_totalSize; }
    qint64 maxTotalSize() const { return m_maxTotalSize; }
    qint64 reserveSize() const { return m_reserveSize; }
    quint16 keepDays() const { return m_keepDays; }
    QString baseName() const { return m_baseName; }

    void removeExpiredFiles();
    void enforceSizeLimit();
    qint64 scanTotalSize();

    // Seams for tests: the clock, the console streams (null: no echo) and
    // what ends the process after a fatal message.
    void setClock(std::function<QDateTime()> clock);
    void setConsole(FILE *out, FILE *err);
    void setAbortFunction(std::function<void()> abortFunction);

private:
    QFileInfoList writerFiles();
    // Appends the lines to the day's file, or holds them while there is no
    // folder; whether they reached the file.
    bool store(const QByteArray &lines);
    void echo(FILE *stream, const QByteArray &text);
    // The day's file stays open between lines: it is opened again when the
    // day changes, the folder is set anew, or it was removed or replaced
    // (expiry, the size limit, the user).
    bool openDayFile(const QString &name);

    QFile m_file;
    QString m_fileName; // the day's name m_file was opened for

    QDate m_lastDate; // invalid until the first message, so it runs an expiry pass
    QRecursiveMutex m_mutex;
    QString m_dir;
    QByteArray m_pending; // lines written before there was a folder
    QString m_baseName = QStringLiteral("logger");
    qint64 m_totalSize = 0;
    qint64 m_maxTotalSize = kDefaultMaxTotalSize;
    qint64 m_reserveSize = kDefaultReserveSize;
    quint16 m_keepDays = kDefaultKeepDays;
    std::function<QDateTime()> m_clock;
    FILE *m_out = stdout;
    FILE *m_err = stderr;
    std::function<void()> m_abort;
};

// Start-up configuration of the process-wide writer and the logger levels:
// 1 GiB limit, 107374182 bytes reserve, 14 days, base name
// "norvanemailclient", the per-user logs folder, root and "MainWindow" at
// DEBUG, then log.cfg of the installation folder.
void setupLogging();
// The same on a given writer, folder and log.cfg path.
void setupLogging(LogFileWriter &writer, const QString &logDir, const QString &logConfigPath);

#pragma once

#include "BodyCodec.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

class CryptFileDevice;
class QIODevice;
class MimeDecryptor;

// Turns a stored raw message file into the decrypted working copy "<path>_dec"
// for the parser: decrypts it through a MimeDecryptor, undoes the
// dot-stuffing and moves the body of every attachment-like part into a stored
// file of its own, leaving a placeholder in the copy. One manager per file.
class MimeManager : public QObject
{
    Q_OBJECT

public:
    enum { BlockSize = 819200, PartFlushSize = 812900 };

    explicit MimeManager(QObject *parent = nullptr);
    ~MimeManager() override;

    // The path of the "_dec" copy, or empty. *ok is true on success, false on
    // a failure and untouched after a stop; fileDecrypted is emitted on every
    // outcome but a stop. A failed run leaves no copy and no part file. With
    // keepsText set the copy is kept in memory only (decryptedText) and no
    // file of that name is made; the path is still its name.
    QString decryptFile(const QString &id, const QString &path, MimeDecryptor *decryptor, bool *ok);
    // Takes effect before the next block is read.
    void stop();
    // A flag that stops the run as stop() does, set from any thread.
    void setStopFlag(const std::atomic<bool> *flag) { m_stopFlag = flag; }
    // The input is a plain message file (an archive's), not a download: no
    // dot-stuffing to undo, and when its first line ends with a lone LF, so
    // does every line (the copy has CRLF throughout). Off by default.
    void setPlainFile(bool plain) { m_plainFile = plain; }
    // The message begins at this byte of the input (an archive file's lines
    // in front of a kept message); 0 by default.
    void setStartOffset(qint64 offset) { m_startOffset = offset; }
    // The most bytes of copy a run makes, and the longest line it holds:
    // beyond that the message is too large to be parsed (the parser reads the
    // whole copy into memory). The run then fails as any other, leaving no
    // copy and no part file, with isTooLarge() set. MimeParser::MaxParsedSize
    // by default.
    void setCopyLimit(qint64 bytes) { m_copyLimit = bytes; }
    bool isTooLarge() const { return m_tooLarge; }

    // Work counts of the run, for tests and benchmarks: the bytes searched
    // for line ends, and the lines of the top header block cut short.
    qint64 bytesSearched() const { return m_bytesSearched; }
    int headerLinesCut() const { return m_headerLinesCut; }

    // The stored part files this run wrote, in order.
    QStringList storedPartFiles() const { return m_partFiles; }
    // With keeps set before decryptFile, the "_dec" copy is kept in memory
    // instead of written: for a caller that hands it to the parser
    // (MimeParser::setDecryptedText) and never reads the file.
    void setKeepsText(bool keeps) { m_keepsText = keeps; }
    // The whole plaintext of the last "_dec" copy made with keeps set.
    QByteArray decryptedText() const { return m_text; }

    // Writes the message of a stored raw file (a download kept whole) to a
    // plain file as it was received: its dot-stuffing undone, a piece at a
    // time whatever its size. The target is written beside under a working
    // name and takes its own name only when complete; false (logged) when
    // the raw file cannot be read or the target written. leadingLines (whole
    // lines with their line ends) go before the message. Who may read the
    // target: as the umask says (a message the user saves), or the owner
    // alone from its first byte (a message an export writes in plain).
    enum class Readers { AsUmask, OwnerOnly };
    static bool copyRawMessage(const QString &rawPath, const QString &target,
        const QByteArray &leadingLines = QByteArray(), Readers readers = Readers::AsUmask);
    // The inverse: writes the plain message that the rest of input holds to
    // a new stored raw file at rawPath, in the form a download is kept in
    // (the application key, dot-stuffed), so that copyRawMessage gives the
    // same bytes back. Never replaces an existing file; false (logged, no
    // file left) when input cannot be read or the file written.
    static bool storeRawMessage(QIODevice *input, const QString &rawPath);
    // A new stored file, open for writing with the application key, and its
    // path; nullptr when none can be made. Never opens an existing file.
    static CryptFileDevice *createStoredFile(QString *path);
    // "base64", "quoted-printable", "8bit"/"7bit"/"binary" (any case); no bytes otherwise.
    static QByteArray decodeBody(const QByteArray &bytes, const QByteArray &encoding);
    // The mechanism of a Content-Transfer-Encoding header line; "7bit" when unreadable.
    static QByteArray transferEncodingOf(const QByteArray &line);

signals:
    void fileDecrypted(const QString &id, const QString &decryptedPath);

private:
    // CalendarEnded: a calendar's last line is stored; the part file stays
    // open until the next line shows whether its line break is content.
    enum class ScanState { Scanning, StoredPartHeaders, StoredPartBody, CalendarEnded };

    // A line of the top header block is held up to this length: twice what
    // the header limiter keeps of a field, so that its cut is the limiter's.
    enum { LongHeaderLine = 2 * 64 * 1024 };

    bool isStopped() const;
    int findLf(const char *data, int from, int size);
    void followTopHeader(const char *line, int length);
    bool holdsLongHeaderLine(const char *data, int size);
    void processLines();
    void scanHeaderLine(const char *line, int size);
    void processStoredPartLine(const char *line, int size);
    void updatePartState();
    void addBoundary(const QByteArray &boundary);
    bool endsStoredPart(const char *line, int size) const;
    void startStoredPart();
    void appendToPart(const char *line, int size);
    void decodeIntoPart(const char *data, int size);
    void finishStoredPart(bool lineBreakIsContent);
    void writePartBuffer();
    void writeLine(const char *line, int size);
    void writeOutput(const char *data, int size);
    void flushOutput();
    void fail(const QString &what);
    void failTooLarge();
    void discardFiles();

    QByteArray m_block; // one read of the input
    QByteArray m_lineBuffer;
    int m_searchFrom = 0; // no line ends in m_lineBuffer before this
    bool m_crBeforeBuffer = false; // the byte before m_lineBuffer's first is a CR
    bool m_inTopHeader = true;
    bool m_topFieldSeen = false; // the top header's last line was a field or its fold
    bool m_skippingLine = false; // the rest of a long header line is not kept
    qint64 m_bytesSearched = 0;
    int m_headerLinesCut = 0;
    CryptFileDevice *m_output = nullptr;
    CryptFileDevice *m_part = nullptr;
    QByteArray m_partBuffer;
    ScanState m_state = ScanState::Scanning;
    QByteArray m_transferEncoding = "7bit";
    QSet<QByteArray> m_boundaries;
    std::vector<bool> m_boundaryLengths; // [n]: some boundary is n bytes long
    QByteArray m_contentType;
    QByteArray m_disposition;
    bool m_contentIdSeen = false;
    bool m_stopped = false;
    const std::atomic<bool> *m_stopFlag = nullptr;
    bool m_plainFile = false;
    qint64 m_startOffset = 0;
    bool m_lineHasCrlf = true; // the line being handled ends with CRLF
    int m_lfLines = -1; // 1: a lone LF ends a line; -1: not known before the first line end

    QByteArray m_outBuffer;
    BodyCodec::Encoding m_partEncoding = BodyCodec::Encoding::Identity;
    BodyCodec::Base64Decoder m_base64;
    BodyCodec::QuotedPrintableDecoder m_quotedPrintable;
    bool m_lineBreakPending = false; // the last content line's CRLF, not yet in the part
    QStringList m_partFiles;
    bool m_failed = false;
    bool m_sparesTaken = false; // the buffers are the thread's spares
    bool m_keepsText = false;
    QByteArray m_text;
    qint64 m_copyLimit;
    qint64 m_copySize = 0;
    bool m_tooLarge = false;
};

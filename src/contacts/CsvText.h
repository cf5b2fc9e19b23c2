#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;
class QTextDecoder;
class QTextStream;

// One line of bytes as UTF-8, or in the local 8-bit code page when it is not
// valid UTF-8.
QString textFromBytes(const QByteArray &bytes);

// The comma-separated text of contacts files, read and written by one set of
// rules: the account archive's contacts file (QxtCsvModel) and the address
// book's import of other programs' files (CsvContactsApi) both go through it,
// so a file the client wrote reads back the same through either.
//
// Reading, one record at a time from a device, never more than the bounds
// below in memory:
// - A field that begins with a double quote is quoted up to the next one;
//   inside, the character twice stands for itself, and a backslash before a
//   backslash or either quote stands for that character (other backslashes
//   are text). Separators and line breaks inside are text; text after the
//   closing quote continues the field. A quote character further into a
//   field is text.
// - An apostrophe at a field's start quotes it the same way only as the
//   writer writes it: when the first apostrophe after it that is neither
//   escaped nor doubled stands right before a separator, a line end or the
//   end of the text. Otherwise the apostrophe is text ("'s-Hertogenbosch").
// - Outside quotes, CR, LF or CR LF ends a record. A blank line is a record
//   of one empty field.
// - A UTF-8 byte-order mark at the start is dropped; after a UTF-16 or UTF-32
//   one the text is read in that encoding. Each field's bytes are decoded
//   with textFromBytes().
// - The text mark: a field that reads as a single quote followed by a
//   character that starts a marked field (below) loses the single quote.
// - A quote still open at the end of the text, a field, record or file over
//   its bound, or more fields than the bound fails the read: readRecord()
//   returns false and error() tells which.
//
// Writing: every field quoted (field()); a field that starts like a
// spreadsheet formula ("=", "+", "-", "@", tab, CR) or with a single quote
// is written behind the text mark inside double quotes.
class CsvText
{
public:
    // The longest field, in characters; the longest record (one row, over
    // all the lines a quoted field spans) and the longest file, in bytes;
    // the most fields a file may hold.
    static constexpr int kMaxFieldLength = 64 * 1024;
    static constexpr int kMaxRecordLength = 1024 * 1024;
    static constexpr qint64 kMaxFileLength = 64 * 1024 * 1024;
    static constexpr qint64 kMaxFields = 4 * 1024 * 1024;

    enum Error { NoError, QuoteOpen, FieldTooLong, RecordTooLong, FileTooLong, TooManyFields, Unreadable };

    // Reads from an open device; the separator is not empty and holds no
    // quote, CR or LF.
    explicit CsvText(QIODevice *device, const QString &separator = QStringLiteral(","));
    ~CsvText();
    CsvText(const CsvText &) = delete;
    CsvText &operator=(const CsvText &) = delete;

    // The next record's fields into fields (replaced). False at the end of
    // the text and on failure (error() then says which).
    bool readRecord(QStringList *fields);
    Error error() const { return m_error; }
    QString errorString() const;

    // A field as written: quoted, behind the text mark where it needs one.
    static QString field(const QString &text);
    // One record: the fields written and joined by the separator, then LF.
    static void writeRecord(QTextStream &stream, const QStringList &fields, const QString &separator);

private:
    bool fill(int count);
    int at(int offset) const;
    bool separatorAt() const;
    bool apostropheQuoteCloses();
    bool fail(Error error);
    bool endField(QByteArray *bytes, QStringList *fields);
    void startText();

    QIODevice *m_device;
    QByteArray m_separator;
    QByteArray m_buffer;
    int m_pos = 0;
    qint64 m_read = 0;
    qint64 m_fields = 0;
    bool m_started = false;
    bool m_deviceEnd = false;
    bool m_afterCr = false;
    Error m_error = NoError;
    std::unique_ptr<QTextDecoder> m_decoder;
};

#include "CsvText.h"

#include <QIODevice>
#include <QTextCodec>
#include <QTextStream>

namespace {

constexpr int kChunk = 64 * 1024;
const QChar kTextMark(QLatin1Char('\''));

// Whether a field starting with this text is written behind the text mark:
// the starts a spreadsheet takes for a formula ("=", "+", "-", "@", tab,
// CR), and the mark itself, so that reading takes exactly one mark off.
bool startsWithMarked(const QString &text)
{
    if (text.isEmpty())
        return false;
    switch (text.at(0).unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
    case '\'':
        return true;
    default:
        return false;
    }
}

QString withoutTextMark(const QString &field)
{
    if (field.size() >= 2 && field.at(0) == kTextMark && startsWithMarked(field.mid(1, 1)))
        return field.mid(1);
    return field;
}

} // namespace

QString textFromBytes(const QByteArray &bytes)
{
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    return QTextCodec::codecForLocale()->toUnicode(bytes);
}

CsvText::CsvText(QIODevice *device, const QString &separator)
    : m_device(device)
    , m_separator(separator.toUtf8())
{
    if (m_separator.isEmpty())
        m_separator = ",";
}

CsvText::~CsvText() = default;

QString CsvText::errorString() const
{
    switch (m_error) {
    case NoError:
        return QString();
    case QuoteOpen:
        return QStringLiteral("Quote still open at the end of the CSV file");
    case FieldTooLong:
        return QStringLiteral("CSV field longer than %1 characters").arg(kMaxFieldLength);
    case RecordTooLong:
        return QStringLiteral("CSV record longer than %1 bytes").arg(kMaxRecordLength);
    case FileTooLong:
        return QStringLiteral("CSV file longer than %1 bytes").arg(kMaxFileLength);
    case TooManyFields:
        return QStringLiteral("CSV file with more than %1 fields").arg(kMaxFields);
    case Unreadable:
        return QStringLiteral("CSV file cannot be read: %1").arg(m_device ? m_device->errorString() : QString());
    }
    return QString();
}

bool CsvText::fail(Error error)
{
    if (m_error == NoError)
        m_error = error;
    return false;
}

// At least count bytes from the current place, unless the text ends first.
bool CsvText::fill(int count)
{
    while (m_buffer.size() - m_pos < count && !m_deviceEnd && m_error == NoError) {
        if (!m_device || !m_device->isReadable()) {
            m_deviceEnd = true;
            break;
        }
        QByteArray chunk = m_device->read(kChunk);
        if (chunk.isEmpty()) {
            m_deviceEnd = true;
            if (!m_device->isSequential() && !m_device->atEnd())
                return fail(Unreadable);
            break;
        }
        m_read += chunk.size();
        if (m_read > kMaxFileLength)
            return fail(FileTooLong);
        if (m_decoder)
            chunk = m_decoder->toUnicode(chunk).toUtf8();
        m_buffer.remove(0, m_pos);
        m_pos = 0;
        m_buffer += chunk;
    }
    return m_error == NoError;
}

int CsvText::at(int offset) const
{
    const int index = m_pos + offset;
    return index < m_buffer.size() ? int(uchar(m_buffer.at(index))) : -1;
}

bool CsvText::separatorAt() const
{
    for (int i = 0; i < m_separator.size(); ++i) {
        if (at(i) != int(uchar(m_separator.at(i))))
            return false;
    }
    return true;
}

// The byte-order mark of the text: UTF-8 is dropped, UTF-16 and UTF-32
// switch the reading to their encoding.
void CsvText::startText()
{
    m_started = true;
    if (!fill(4))
        return;
    const QByteArray head = m_buffer.mid(m_pos, 4);
    const char *codec = nullptr;
    int skip = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (head.startsWith(QByteArray("\xFF\xFE\x00\x00", 4))) {
        codec = "UTF-32LE";
        skip = 4;
    } else if (head.startsWith(QByteArray("\x00\x00\xFE\xFF", 4))) {
        codec = "UTF-32BE";
        skip = 4;
    } else if (head.startsWith("\xFF\xFE")) {
        codec = "UTF-16LE";
        skip = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        codec = "UTF-16BE";
        skip = 2;
    }
    m_pos += skip;
    if (codec) {
        if (QTextCodec *textCodec = QTextCodec::codecForName(codec)) {
            m_decoder.reset(textCodec->makeDecoder(QTextCodec::IgnoreHeader));
            const QByteArray rest = m_buffer.mid(m_pos);
            m_buffer = m_decoder->toUnicode(rest).toUtf8();
            m_pos = 0;
        }
    }
}

bool CsvText::endField(QByteArray *bytes, QStringList *fields)
{
    const QString text = textFromBytes(*bytes);
    bytes->clear();
    if (text.size() > kMaxFieldLength)
        return fail(FieldTooLong);
    if (++m_fields > kMaxFields)
        return fail(TooManyFields);
    fields->append(withoutTextMark(text));
    return true;
}

// After an apostrophe at a field's start: whether it opens a quote as the
// writer writes one, its first apostrophe that is neither escaped nor
// doubled closing it right before a separator, a line end or the end of the
// text. Anything else ("'s-Hertogenbosch" in another program's file) is a
// field whose apostrophe is text. The look ahead ends at the next such
// apostrophe, so each byte is looked at once more at most.
bool CsvText::apostropheQuoteCloses()
{
    for (int k = 0; k <= kMaxRecordLength;) {
        if (!fill(k + 1 + m_separator.size()))
            return false;
        const int c = at(k);
        if (c < 0)
            return false;
        const int next = at(k + 1);
        if ((c == '\\' && (next == '\\' || next == '"' || next == '\'')) || (c == '\'' && next == '\'')) {
            k += 2;
            continue;
        }
        if (c == '\'') {
            if (next < 0 || next == '\r' || next == '\n')
                return true;
            for (int i = 0; i < m_separator.size(); ++i) {
                if (at(k + 1 + i) != int(uchar(m_separator.at(i))))
                    return false;
            }
            return true;
        }
        ++k;
    }
    return false;
}

bool CsvText::readRecord(QStringList *fields)
{
    fields->clear();
    if (m_error != NoError)
        return false;
    if (!m_started)
        startText();
    // The LF of the CR LF that ended the record before (a further one is an
    // empty line).
    if (m_afterCr && fill(1) && at(0) == '\n')
        ++m_pos;
    m_afterCr = false;
    if (!fill(1) || at(0) < 0)
        return false;

    QByteArray bytes;
    int quote = 0; // the open quote character, 0 outside quotes
    bool quotedField = false; // the field began with a quote
    qint64 recordBytes = 0;
    for (;;) {
        if (!fill(m_separator.size() + 1))
            return false;
        const int c = at(0);
        if (c < 0) {
            if (quote)
                return fail(QuoteOpen);
            return endField(&bytes, fields);
        }
        ++m_pos;
        if (++recordBytes > kMaxRecordLength)
            return fail(RecordTooLong);
        if (quote) {
            const int next = at(0);
            if (c == '\\' && (next == '\\' || next == '"' || next == '\'')) {
                bytes += char(next);
                ++m_pos;
                ++recordBytes;
            } else if (c == quote && next == quote) {
                bytes += char(c);
                ++m_pos;
                ++recordBytes;
            } else if (c == quote) {
                quote = 0;
            } else {
                bytes += char(c);
            }
            continue;
        }
        if (bytes.isEmpty() && !quotedField && (c == '"' || (c == '\'' && apostropheQuoteCloses()))) {
            quote = c;
            quotedField = true;
            continue;
        }
        if (c == uchar(m_separator.at(0))) {
            --m_pos;
            if (separatorAt()) {
                m_pos += m_separator.size();
                recordBytes += m_separator.size() - 1;
                if (!endField(&bytes, fields))
                    return false;
                quotedField = false;
                continue;
            }
            ++m_pos;
        }
        if (c == '\r' || c == '\n') {
            m_afterCr = c == '\r';
            return endField(&bytes, fields);
        }
        bytes += char(c);
    }
}

QString CsvText::field(const QString &text)
{
    // Collected contacts carry display names from senders: a cell that a
    // spreadsheet would run as a formula is marked as text, inside double
    // quotes so that the mark is part of the cell.
    const bool marked = startsWithMarked(text);
    QString written = marked ? kTextMark + text : text;
    QChar quote = QLatin1Char('"');
    if (!marked && !written.contains(QLatin1Char('"')) && written.contains(QLatin1Char('\'')))
        quote = QLatin1Char('\'');
    written.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    written.replace(quote, QString(QLatin1Char('\\')) + quote);
    return quote + written + quote;
}

void CsvText::writeRecord(QTextStream &stream, const QStringList &fields, const QString &separator)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            stream << separator;
        stream << field(fields.at(i));
    }
    stream << QLatin1Char('\n');
}

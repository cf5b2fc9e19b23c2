#include "MimeManager.h"

#include "CryptFileDevice.h"
#include "FileUtils.h"
#include "HeaderLimiter_p.h"
#include "MimeDecryptor.h"
#include "MimeParser.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "StoredPartRegistry.h"
#include "Utils.h"

#include <QFile>

#include <cstring>

static NamedLogger logger("MimeManager");

namespace {

// Output is collected and written in pieces of this size.
const int OutputChunk = 64 * 1024;
// The most reserved at once for a copy kept in memory.
const qint64 TextReserveLimit = 1024 * 1024;

bool startsWithNoCase(const QByteArray &line, const char *prefix)
{
    const int length = int(std::strlen(prefix));
    return line.size() >= length && qstrnicmp(line.constData(), prefix, uint(length)) == 0;
}

bool isRegexSpace(unsigned char c)
{
    // What \s matches (ASCII white space only).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Capture 1 of "<label>\s?([^;\s]*)", or of "<label>\s?(\S*)" when a
// semicolon does not end the value; the label matched without regard to case.
QByteArray fieldToken(const QByteArray &line, const char *label, bool stopAtSemicolon, bool *found)
{
    const int length = int(std::strlen(label));
    const char *data = line.constData();
    for (int at = 0; at + length <= line.size(); ++at) {
        if (qstrnicmp(data + at, label, uint(length)) != 0)
            continue;
        int start = at + length;
        if (start < line.size() && isRegexSpace(static_cast<unsigned char>(data[start])))
            ++start;
        int end = start;
        while (end < line.size() && !isRegexSpace(static_cast<unsigned char>(data[end]))
            && !(stopAtSemicolon && data[end] == ';'))
            ++end;
        *found = true;
        return line.mid(start, end - start);
    }
    *found = false;
    return QByteArray();
}

// The working buffers of the last manager of the thread, kept for the next
// one: a message costs no fresh allocation of them, and no return of their
// memory to the system (each shrink of the heap flushes the TLB of every
// processor the process runs on).
struct SpareBuffers
{
    QByteArray block;
    QByteArray lines;
    QByteArray out;
    QByteArray part;
    bool taken = false;
};
thread_local SpareBuffers t_spare;

// A buffer grown beyond this by a large message is not kept.
const int SpareLimit = 4 * 1024 * 1024;

void keepSpare(QByteArray &spare, QByteArray &used)
{
    if (used.capacity() > SpareLimit) {
        spare = QByteArray();
        return;
    }
    // reserve() marks the capacity as wanted: resize(0) then keeps it.
    used.reserve(used.capacity());
    used.resize(0);
    spare.swap(used);
}

// The value of a boundary parameter whose "boundary=" ends before at:
// quoted (up to the closing quote or the end of the line), or unquoted up
// to the next quote, semicolon or blank.
QByteArray boundaryValue(const char *data, int size, int at)
{
    if (at < size && data[at] == '"') {
        const void *quote = std::memchr(data + at + 1, '"', size_t(size - at - 1));
        const int end = quote ? int(static_cast<const char *>(quote) - data) : size;
        return QByteArray(data + at + 1, end - at - 1);
    }
    int end = at;
    while (end < size && data[end] != '"' && data[end] != ';' && !isRegexSpace(static_cast<unsigned char>(data[end])))
        ++end;
    return QByteArray(data + at, end - at);
}

} // namespace

MimeManager::MimeManager(QObject *parent)
    : QObject(parent)
    , m_copyLimit(MimeParser::MaxParsedSize)
{
    if (!t_spare.taken) {
        t_spare.taken = true;
        m_sparesTaken = true;
        m_block.swap(t_spare.block);
        m_lineBuffer.swap(t_spare.lines);
        m_outBuffer.swap(t_spare.out);
        m_partBuffer.swap(t_spare.part);
    }
    m_lineBuffer.reserve(qMax(m_lineBuffer.capacity(), 16 * 1024));
}

MimeManager::~MimeManager()
{
    delete m_part;
    if (m_sparesTaken) {
        keepSpare(t_spare.block, m_block);
        keepSpare(t_spare.lines, m_lineBuffer);
        keepSpare(t_spare.out, m_outBuffer);
        keepSpare(t_spare.part, m_partBuffer);
        t_spare.taken = false;
    }
}

void MimeManager::stop()
{
    m_stopped = true;
}

bool MimeManager::isStopped() const
{
    return m_stopped || (m_stopFlag && m_stopFlag->load());
}

QString MimeManager::decryptFile(const QString &id, const QString &path, MimeDecryptor *decryptor, bool *ok)
{
    const QByteArray password = PasswordHolder::instance()->password();
    const QByteArray salt = PasswordHolder::instance()->salt();
    const QString decryptedPath = path + QStringLiteral("_dec");

    auto failed = [&]() {
        Utils::setOk(ok, false);
        emit fileDecrypted(id, QString());
        return QString();
    };

    if (!decryptor) {
        logger.error(this) << "no decryptor for " << path;
        return failed();
    }
    // A plain file is read as it is.
    CryptFileDevice input(path, m_plainFile ? QByteArray() : password, m_plainFile ? QByteArray() : salt);
    if (!input.open(QIODevice::ReadOnly)) {
        logger.error(this) << "cannot open encrypted mime file with encrypt mode " << path;
        input.setPassword(QByteArray());
        input.setSalt(QByteArray());
        if (!input.open(QIODevice::ReadOnly)) {
            logger.error(this) << "cannot open encrypted mime file with plain mode " << path;
            return failed();
        }
    }
    if (m_startOffset > 0 && !input.seek(m_startOffset)) {
        logger.error(this) << "cannot read mime file " << path << input.errorString();
        return failed();
    }

    m_text.clear();
    // The copy is the message less its stored parts: room for the whole
    // message (up to a bound) saves growing it line by line.
    if (m_keepsText)
        m_text.reserve(int(qMin<qint64>(input.size(), TextReserveLimit)));
    // With keepsText the copy lives in memory only; its name still keys the part files.
    if (!m_keepsText) {
        m_output = new CryptFileDevice(decryptedPath, password, salt, this);
        if (!m_output->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            logger.error(this) << "cannot open file " << path;
            input.close();
            return failed();
        }
    }

    auto abandon = [&]() {
        input.close();
        discardFiles();
        return failed();
    };

    auto stopped = [&]() {
        input.close();
        if (m_output)
            m_output->close();
        if (m_part)
            m_part->close();
        return QString();
    };

    while (!input.atEnd()) {
        if (isStopped())
            return stopped();
        // Never more than what is left: a block buffer is allocated at its full size.
        const qint64 left = input.size() - input.pos();
        m_block.resize(int(left > 0 ? qMin<qint64>(BlockSize, left) : BlockSize));
        const qint64 got = input.read(m_block.data(), m_block.size());
        if (got <= 0) {
            logger.error(this) << "cannot read mime file " << path << input.errorString();
            return abandon();
        }
        // The plaintext goes straight behind the lines not yet handled.
        bool decrypted = true;
        const int before = m_lineBuffer.size();
        decryptor->decrypt(m_block.constData(), int(got), &m_lineBuffer, &decrypted);
        if (m_lineBuffer.size() > before && decrypted) {
            processLines();
        } else if (decryptor->error() == 1) {
            return abandon();
        }
        // What the decryptor holds back (a line without end) counts as well.
        if (decryptor->heldBytes() > m_copyLimit)
            failTooLarge();
        if (m_failed)
            return abandon();
    }
    if (isStopped())
        return stopped();
    input.close();
    // A message that ends inside its header block gets its last header lines.
    const QByteArray rest = decryptor->finish();
    if (!rest.isEmpty()) {
        m_lineBuffer.append(rest);
        processLines();
    }
    // A plain file's last line may have no line end.
    if (m_plainFile && !m_lineBuffer.isEmpty() && !m_failed) {
        m_lineBuffer.append("\r\n");
        processLines();
    }

    if (m_state == ScanState::StoredPartBody || m_state == ScanState::CalendarEnded)
        finishStoredPart(true); // no delimiter follows: the last line break is the part's
    flushOutput();
    if (!m_failed && m_output && !m_output->flush())
        fail(QStringLiteral("cannot write file ") + decryptedPath);
    if (m_failed)
        return abandon();
    if (m_output)
        m_output->close();

    StoredPartRegistry::record(decryptedPath, m_partFiles);
    Utils::setOk(ok, true);
    emit fileDecrypted(id, decryptedPath);
    return decryptedPath;
}

// The next LF at or after from, or -1; the bytes it looked at are counted.
int MimeManager::findLf(const char *data, int from, int size)
{
    const void *found = std::memchr(data + from, '\n', size_t(size - from));
    const int at = found ? int(static_cast<const char *>(found) - data) : -1;
    m_bytesSearched += (at >= 0 ? at + 1 : size) - from;
    return at;
}

// Whether the line starts a header field as mimetic reads one: a name of at
// most the field limit, blanks, a colon.
static bool startsField(const char *line, int length)
{
    int i = 0;
    while (i < length && i <= HeaderLimiter::FieldLimit && line[i] > 32 && line[i] < 127 && line[i] != ':')
        ++i;
    if (i == 0 || i > HeaderLimiter::FieldLimit)
        return false;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < length && line[i] == ':';
}

// The top header block ends at its empty line or at the first line that is
// neither a field nor a fold of one (mimetic's body starts there).
void MimeManager::followTopHeader(const char *line, int length)
{
    if (!m_inTopHeader)
        return;
    const bool fold = length > 0 && (line[0] == ' ' || line[0] == '\t') && m_topFieldSeen;
    m_inTopHeader = length > 0 && (fold || startsField(line, length));
    m_topFieldSeen = m_inTopHeader;
}

void MimeManager::processLines()
{
    const char *data = m_lineBuffer.constData();
    const int size = m_lineBuffer.size();
    int pos = 0;
    // A line that spans blocks is searched from where the last search ended,
    // not from its start again: a long line, or one of many lone LFs, would
    // otherwise cost time with the square of its length.
    const int searchFrom = m_searchFrom;
    m_searchFrom = 0;
    while (pos < size && !m_stopped) {
        const int from = qMax(pos, searchFrom);
        int end = findLf(data, from, size);
        // Whether a CR comes right before the LF at this place (at the start,
        // the end of a buffer that was not kept).
        auto crBefore = [&](int at) { return at > 0 ? data[at - 1] == '\r' : m_crBeforeBuffer; };
        // A line ends at CRLF; a lone LF stays inside the line. A plain file
        // whose first line ends with a lone LF has LF line ends throughout.
        if (m_lfLines < 0 && end >= 0)
            m_lfLines = m_plainFile && !crBefore(end) ? 1 : 0;
        while (m_lfLines != 1 && end >= 0 && !crBefore(end))
            end = findLf(data, end + 1, size);
        if (end < 0) {
            if (m_skippingLine || holdsLongHeaderLine(data + pos, size - pos)) {
                // The rest of a header line past what the header limits keep
                // of a field is not held (its start is written).
                m_skippingLine = true;
                m_crBeforeBuffer = data[size - 1] == '\r';
                pos = size;
                break;
            }
            m_searchFrom = size - pos; // where the next search goes on, once pos is removed
            break;
        }
        int start = pos;
        m_lineHasCrlf = crBefore(end);
        m_crBeforeBuffer = false;
        const int lineEnd = m_lineHasCrlf && end > pos ? end - 1 : end; // the CR, or the lone LF
        pos = end + 1;
        if (m_skippingLine) {
            m_skippingLine = false;
            writeOutput("\r\n", 2);
            continue;
        }
        if (!m_plainFile && lineEnd - start >= 2 && data[start] == '.' && data[start + 1] == '.')
            ++start;
        const char *line = data + start;
        const int length = lineEnd - start;
        followTopHeader(line, length);

        if (m_state == ScanState::StoredPartBody) {
            processStoredPartLine(line, length);
            continue;
        }
        if (m_state == ScanState::CalendarEnded) {
            // The line after a calendar's last line says whose the line break
            // between them is: a delimiter's, or still the calendar's.
            finishStoredPart(!endsStoredPart(line, length));
        }
        writeLine(line, length);
        scanHeaderLine(line, length);
        if (length == 0 && m_state == ScanState::StoredPartHeaders)
            startStoredPart();
    }
    if (pos == size)
        m_lineBuffer.resize(0); // keeps its reserved capacity
    else
        m_lineBuffer.remove(0, pos);
    // A line without end is held whole until it ends.
    if (m_lineBuffer.size() > m_copyLimit)
        failTooLarge();
}

// A line of the top header block not ended yet, longer than any header
// limit keeps of it: its start (more than a field keeps, the cut is the
// header limiter's) is written and scanned as a line, without its line end.
// True when the line was taken so.
bool MimeManager::holdsLongHeaderLine(const char *data, int size)
{
    if (!m_plainFile && size >= 2 && data[0] == '.' && data[1] == '.') {
        ++data;
        --size;
    }
    if (!m_inTopHeader || size <= LongHeaderLine)
        return false;
    const bool fold = (data[0] == ' ' || data[0] == '\t') && m_topFieldSeen;
    if (!fold && !startsField(data, size))
        return false;
    m_topFieldSeen = true;
    ++m_headerLinesCut;
    writeOutput(data, LongHeaderLine);
    scanHeaderLine(data, LongHeaderLine);
    return true;
}

void MimeManager::scanHeaderLine(const char *data, int size)
{
    // A delimiter line starts the next part: nothing of the previous part's
    // fields carries over to it.
    if (size > 2 && data[0] == '-' && data[1] == '-' && endsStoredPart(data, size)) {
        m_contentType.clear();
        m_disposition.clear();
        m_contentIdSeen = false;
        m_transferEncoding = "7bit";
        m_state = ScanState::Scanning;
        return;
    }
    const char first = size > 0 ? data[0] : '\0';
    // Only "Content-" fields and folded lines that go on with a boundary are
    // read; other lines (most of a text body) are not copied.
    const bool content = (first == 'c' || first == 'C') && size >= 8 && qstrnicmp(data, "content-", 8) == 0;
    if (content) {
        const QByteArray line(data, size);
        if (startsWithNoCase(line, "content-type")) {
            bool found = false;
            m_contentType = fieldToken(line, "content-type:", true, &found);
            // The first "boundary=" of a field that has one after a blank.
            static const char prefix[] = "boundary=";
            if (line.contains(" boundary="))
                addBoundary(boundaryValue(data, size, line.indexOf(prefix) + int(sizeof prefix) - 1));
        } else if (startsWithNoCase(line, "content-id")) {
            m_contentIdSeen = true;
        } else if (startsWithNoCase(line, "content-disposition")) {
            bool found = false;
            m_disposition = fieldToken(line, "content-disposition:", true, &found);
        } else if (startsWithNoCase(line, "content-transfer-encoding:")) {
            m_transferEncoding = transferEncodingOf(line);
        }
        // What is done with the part follows from its fields alone: any
        // other line leaves it as it stands.
        updatePartState();
    } else if (first == '\t' || first == ' ') {
        // A folded Content-Type field that continues with its boundary.
        int at = 0;
        while (at < size && (data[at] == ' ' || data[at] == '\t'))
            ++at;
        static const char prefix[] = "boundary=";
        const int prefixLength = int(sizeof prefix) - 1;
        if (size - at >= prefixLength && std::memcmp(data + at, prefix, size_t(prefixLength)) == 0)
            addBoundary(boundaryValue(data, size, at + prefixLength));
    }
}

void MimeManager::updatePartState()
{
    if (m_contentType.startsWith("text") && !m_contentType.startsWith("text/calendar")
        && !m_disposition.startsWith("attachment")) {
        m_state = ScanState::Scanning;
        return;
    }
    const bool stored = m_disposition.startsWith("attachment")
        || (m_disposition.startsWith("inline") && m_contentType != "text/html")
        || (m_contentIdSeen && !m_contentType.startsWith("text")) || m_contentType == "message/rfc822"
        || m_contentType == "text/calendar" || m_contentType.startsWith("application");
    if (stored)
        m_state = ScanState::StoredPartHeaders;
}

void MimeManager::addBoundary(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_boundaries.insert(bytes);
    if (size_t(bytes.size()) >= m_boundaryLengths.size())
        m_boundaryLengths.resize(size_t(bytes.size()) + 1);
    m_boundaryLengths[size_t(bytes.size())] = true;
}

// The line without its first two characters is a boundary, or a boundary
// followed by two more characters (the closing "--").
bool MimeManager::endsStoredPart(const char *line, int size) const
{
    // Looked up, not compared one by one: a hostile text may declare a
    // boundary on every other line. Most lines (all of a Base64 body's)
    // have no boundary's length and are not looked up at all.
    const int rest = size - 2;
    if (rest <= 0)
        return false;
    auto known = [this](const char *text, int length) {
        return size_t(length) < m_boundaryLengths.size() && m_boundaryLengths[size_t(length)]
            && m_boundaries.contains(QByteArray::fromRawData(text, length));
    };
    return known(line + 2, rest) || (rest > 2 && known(line + 2, rest - 2));
}

void MimeManager::processStoredPartLine(const char *line, int size)
{
    if (endsStoredPart(line, size)) {
        // The line break before a delimiter belongs to the delimiter.
        finishStoredPart(false);
        writeLine(line, size);
        return;
    }
    appendToPart(line, size);
    // A calendar ends with its last line, which belongs to the calendar file.
    static const char calendarEnd[] = "END:VCALENDAR";
    if (size == int(sizeof calendarEnd) - 1 && std::memcmp(line, calendarEnd, sizeof calendarEnd - 1) == 0
        && m_contentType.startsWith("text/calendar"))
        m_state = ScanState::CalendarEnded;
}

// A line of the part's content. Its line break is held back until the next
// line shows that it is content too: the one before a delimiter is not.
void MimeManager::appendToPart(const char *line, int size)
{
    // Base64 skips line breaks: only the other encodings are given them.
    if (m_lineBreakPending && m_partEncoding != BodyCodec::Encoding::Base64)
        decodeIntoPart("\r\n", 2);
    decodeIntoPart(line, size);
    m_lineBreakPending = true;
    if (m_partBuffer.size() > PartFlushSize)
        writePartBuffer();
}

void MimeManager::decodeIntoPart(const char *data, int size)
{
    switch (m_partEncoding) {
    case BodyCodec::Encoding::Base64:
        m_base64.decode(data, size, &m_partBuffer);
        break;
    case BodyCodec::Encoding::QuotedPrintable:
        m_quotedPrintable.decode(data, size, &m_partBuffer);
        break;
    case BodyCodec::Encoding::Identity:
        m_partBuffer.append(data, size);
        break;
    case BodyCodec::Encoding::Unknown:
        break;
    }
}

namespace {

// The lines of a text given a piece at a time, as a download's dot-stuffing
// takes them: a line starts at the start and after CRLF.
class StuffedLines
{
protected:
    // Appends data from i up to and with the next LF (or the end) to out;
    // returns where it stopped.
    qint64 copyLine(const char *data, qint64 i, qint64 size, QByteArray *out)
    {
        const void *lf = std::memchr(data + i, '\n', size_t(size - i));
        const qint64 end = lf ? static_cast<const char *>(lf) - data + 1 : size;
        out->append(data + i, int(end - i));
        if (lf) {
            m_lineStart = end - i >= 2 ? data[end - 2] == '\r' : m_lastCr;
            m_lastCr = false;
        } else {
            m_lineStart = false;
            m_lastCr = data[end - 1] == '\r';
        }
        return end;
    }

    bool m_lineStart = true;
    bool m_lastCr = false;
};

// Undoes the dot-stuffing of a download given a piece at a time: a line
// (after CRLF, or the first) that starts with ".." loses its first dot.
class DotUnstuffer : StuffedLines
{
public:
    void add(const char *data, qint64 size, QByteArray *out)
    {
        qint64 i = 0;
        while (i < size) {
            if (m_dotPending) {
                m_dotPending = false;
                out->append('.');
                m_lastCr = false;
                if (data[i] == '.') {
                    ++i;
                    continue;
                }
            } else if (m_lineStart && data[i] == '.') {
                m_dotPending = true;
                m_lineStart = false;
                ++i;
                continue;
            }
            i = copyLine(data, i, size, out);
        }
    }
    void finish(QByteArray *out)
    {
        if (m_dotPending)
            out->append('.');
        m_dotPending = false;
    }

private:
    bool m_dotPending = false;
};

// Dot-stuffs a plain message given a piece at a time, as a download is kept:
// a line that starts with "." gets another one in front.
class DotStuffer : StuffedLines
{
public:
    void add(const char *data, qint64 size, QByteArray *out)
    {
        for (qint64 i = 0; i < size;) {
            if (m_lineStart && data[i] == '.')
                out->append('.');
            i = copyLine(data, i, size, out);
        }
    }
};

} // namespace

bool MimeManager::copyRawMessage(
    const QString &rawPath, const QString &target, const QByteArray &leadingLines, Readers readers)
{
    CryptFileDevice input(rawPath, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    if (!input.open(QIODevice::ReadOnly)) {
        input.setPassword(QByteArray());
        input.setSalt(QByteArray());
        if (!input.open(QIODevice::ReadOnly)) {
            logger.error() << "cannot open the raw message file" << rawPath;
            return false;
        }
    }
    const QString working = target + QStringLiteral(".part");
    QFile output(working);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate;
    if (readers == Readers::OwnerOnly ? !FileUtils::openOwnerOnly(&output, mode) : !output.open(mode)) {
        logger.error() << "cannot write" << working << output.errorString();
        return false;
    }
    DotUnstuffer unstuffer;
    QByteArray block(BlockSize, Qt::Uninitialized);
    QByteArray plain;
    bool good = output.write(leadingLines) == leadingLines.size();
    if (!good)
        logger.error() << "cannot write" << working << output.errorString();
    while (good) {
        const qint64 got = input.read(block.data(), block.size());
        if (got < 0 || input.isDamaged()) {
            logger.error() << "cannot read the raw message file" << rawPath;
            good = false;
            break;
        }
        plain.resize(0);
        if (got == 0)
            unstuffer.finish(&plain);
        else
            unstuffer.add(block.constData(), got, &plain);
        if (output.write(plain) != plain.size()) {
            logger.error() << "cannot write" << working << output.errorString();
            good = false;
            break;
        }
        if (got == 0)
            break;
    }
    good = good && output.flush();
    output.close();
    if (good) {
        // The target's name goes to the finished file alone.
        QFile::remove(target);
        good = QFile::rename(working, target);
        if (!good)
            logger.error() << "cannot name the saved message" << target;
    }
    if (!good)
        QFile::remove(working);
    return good;
}

bool MimeManager::storeRawMessage(QIODevice *input, const QString &rawPath)
{
    if (QFile::exists(rawPath)) {
        logger.error() << "a raw message file of that name is there already:" << rawPath;
        return false;
    }
    CryptFileDevice output(rawPath, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        logger.error() << "cannot write the raw message file" << rawPath;
        return false;
    }
    DotStuffer stuffer;
    QByteArray block(BlockSize, Qt::Uninitialized);
    QByteArray stuffed;
    bool good = true;
    for (;;) {
        const qint64 got = input->read(block.data(), block.size());
        if (got < 0) {
            logger.error() << "cannot read the message to keep as" << rawPath << input->errorString();
            good = false;
            break;
        }
        if (got == 0)
            break;
        stuffed.resize(0);
        stuffer.add(block.constData(), got, &stuffed);
        if (output.write(stuffed) != stuffed.size()) {
            logger.error() << "cannot write the raw message file" << rawPath;
            good = false;
            break;
        }
    }
    good = good && output.flush();
    output.close();
    if (!good)
        QFile::remove(rawPath);
    return good;
}

CryptFileDevice *MimeManager::createStoredFile(QString *path)
{
    const QByteArray password = PasswordHolder::instance()->password();
    const QByteArray salt = PasswordHolder::instance()->salt();
    // A second try after a failure, under a new name, its folder looked at
    // anew: it may have been removed since it was last made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            Utils::forgetStorageFolders();
        *path = Utils::newStorageFileName();
        auto *file = new CryptFileDevice(*path, password, salt);
        // A fresh file: nothing to truncate or to ask its size.
        if (file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly))
            return file;
        delete file;
    }
    return nullptr;
}

void MimeManager::startStoredPart()
{
    // A message of many parts stops between two of them.
    if (isStopped()) {
        m_stopped = true;
        return;
    }
    delete m_part;
    QString partPath;
    m_part = createStoredFile(&partPath);
    if (m_part)
        m_partFiles.append(partPath);
    else
        fail(QStringLiteral("cannot open file ") + partPath);
    const QByteArray placeholder = "attach\n" + partPath.toLocal8Bit().toBase64() + "\r\n";
    writeOutput(placeholder.constData(), placeholder.size());
    m_partEncoding = BodyCodec::encodingOf(m_transferEncoding);
    m_base64.reset();
    m_quotedPrintable.reset();
    m_lineBreakPending = false;
    m_partBuffer.resize(0);
    m_partBuffer.reserve(64 * 1024);
    m_state = ScanState::StoredPartBody;
}

void MimeManager::finishStoredPart(bool lineBreakIsContent)
{
    const bool beforeDelimiter = m_lineBreakPending && !lineBreakIsContent;
    if (m_lineBreakPending && lineBreakIsContent)
        decodeIntoPart("\r\n", 2);
    m_lineBreakPending = false;
    // The decoders give what they still hold: the bytes of a Base64 group
    // cut short, a lone "=" at the end (but "=" before the delimiter's line
    // break is a soft line break).
    if (m_partEncoding == BodyCodec::Encoding::Base64)
        m_base64.finish(&m_partBuffer);
    else if (m_partEncoding == BodyCodec::Encoding::QuotedPrintable && beforeDelimiter)
        m_quotedPrintable.finishBeforeLineBreak(&m_partBuffer);
    else if (m_partEncoding == BodyCodec::Encoding::QuotedPrintable)
        m_quotedPrintable.finish(&m_partBuffer);
    writePartBuffer();
    if (m_part && m_part->isOpen()) {
        if (!m_part->flush())
            fail(QStringLiteral("cannot write file ") + m_part->fileName());
        m_part->close();
    }
    m_contentType.clear();
    m_disposition.clear();
    m_contentIdSeen = false;
    m_transferEncoding = "7bit";
    m_state = ScanState::Scanning;
}

void MimeManager::writePartBuffer()
{
    if (m_partBuffer.isEmpty())
        return;
    if (m_part && m_part->isOpen() && m_part->write(m_partBuffer) != m_partBuffer.size())
        fail(QStringLiteral("cannot write file ") + m_part->fileName());
    m_partBuffer.resize(0);
}

void MimeManager::writeOutput(const char *data, int size)
{
    m_copySize += size;
    if (m_copySize > m_copyLimit) {
        failTooLarge();
        return;
    }
    if (!m_output) {
        m_text.append(data, size);
        return;
    }
    if (m_outBuffer.capacity() < OutputChunk + size)
        m_outBuffer.reserve(OutputChunk + size);
    m_outBuffer.append(data, size);
    if (m_outBuffer.size() >= OutputChunk)
        flushOutput();
}

// A line of the copy with its CRLF (a lone LF of a plain file becomes one).
void MimeManager::writeLine(const char *line, int size)
{
    if (m_lineHasCrlf) {
        writeOutput(line, size + 2);
        return;
    }
    writeOutput(line, size);
    writeOutput("\r\n", 2);
}

void MimeManager::flushOutput()
{
    if (m_outBuffer.isEmpty() || !m_output)
        return;
    if (m_output->write(m_outBuffer) != m_outBuffer.size())
        fail(QStringLiteral("cannot write file ") + m_output->fileName());
    m_outBuffer.resize(0);
}

void MimeManager::fail(const QString &what)
{
    if (!m_failed)
        logger.error(this) << what;
    m_failed = true;
}

void MimeManager::failTooLarge()
{
    if (m_tooLarge)
        return;
    m_tooLarge = true;
    fail(QStringLiteral("message too large to be parsed: its copy or a line of it exceeds %1 bytes").arg(m_copyLimit));
}

// After a failure nothing of the run stays: the raw file is kept for a later try.
void MimeManager::discardFiles()
{
    if (m_part) {
        m_part->close();
        delete m_part;
        m_part = nullptr;
    }
    for (const QString &file : qAsConst(m_partFiles))
        QFile::remove(file);
    m_partFiles.clear();
    if (m_output) {
        m_output->close();
        if (m_output->exists())
            m_output->remove();
    }
    m_text.clear();
}

QByteArray MimeManager::decodeBody(const QByteArray &bytes, const QByteArray &encoding)
{
    return BodyCodec::decode(bytes, encoding);
}

QByteArray MimeManager::transferEncodingOf(const QByteArray &line)
{
    bool found = false;
    const QByteArray mechanism = fieldToken(line, "content-transfer-encoding:", false, &found);
    return found ? mechanism : QByteArray("7bit");
}

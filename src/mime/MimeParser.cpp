#include "MimeParser.h"

#include "BodyCodec.h"
#include "CryptFileDevice.h"
#include "EncodedWords.h"
#include "HeaderLimiter_p.h"
#include "HtmlSanitizer.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "StoredPartRegistry.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mimetic/mimetic.h>
#include <unistd.h>

static NamedLogger logger("MimeParser");

using mimetic::Header;
using mimetic::MimeEntity;

namespace {

// The most read of a message too large to be parsed, in search of the end
// of its header block.
const qint64 HeaderBlockLimit = 256 * 1024;

// The header block at the start of the device (up to and with its blank
// line), as far as HeaderBlockLimit.
QByteArray headerBlockOf(const QByteArray &text)
{
    const QByteArray head = text.left(int(HeaderBlockLimit));
    int end = head.indexOf("\r\n\r\n");
    if (end >= 0)
        return head.left(end + 4);
    end = head.indexOf("\n\n");
    return end >= 0 ? head.left(end + 2) : head;
}

QByteArray readHeaderBlock(QIODevice &device)
{
    return headerBlockOf(device.read(HeaderBlockLimit));
}

const char ImageOnlyPage[] = "<html><head></head><body style=\"background: white; font-size: 15px;\">"
                             "<p>%2</p><img src=\"%1\"></body></html>";

QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), int(text.size()));
}

QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

// EncodedWords::decode, without its search when the value holds no encoded word.
QString decodeHeader(const QByteArray &value)
{
    if (!value.contains("=?"))
        return value.isEmpty() || value == " " ? QString() : QString::fromUtf8(value);
    return EncodedWords::decode(value);
}

// A field name equal to the lower-case name, without regard to case (as
// mimetic compares them: the whole name, each letter upper-cased).
bool isFieldName(const std::string &fieldName, const char *lowerName)
{
    const size_t length = std::strlen(lowerName);
    if (fieldName.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = fieldName[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != lowerName[i])
            return false;
    }
    return true;
}

// The value of the first field of that name (as mimetic finds it); false when there is none.
bool fieldValue(const Header &header, const char *name, std::string *value)
{
    const size_t length = std::strlen(name);
    for (const mimetic::Field &field : header) {
        if (field.name().size() == length && qstrnicmp(field.name().c_str(), name, uint(length)) == 0) {
            *value = field.value();
            return true;
        }
    }
    return false;
}

// The addresses of a field, each decoded. The list is read from the field's
// text into an object of our own rather than through the header's lookup:
// mimetic throws on some damaged fields (an address group cut short), and a
// throw inside that lookup leaves the field pointing at freed memory. A field
// that cannot be read counts as one address, its text (*unreadable set).
QStringList addressTexts(const Header &header, const char *name, bool *unreadable)
{
    QStringList texts;
    std::string value;
    if (!fieldValue(header, name, &value))
        return texts;
    try {
        const mimetic::AddressList list(value);
        for (const auto &address : list)
            texts << decodeHeader(bytes(address.str())).simplified();
    } catch (const std::exception &) {
        *unreadable = true;
        texts.clear();
        const QString text = decodeHeader(bytes(value)).simplified();
        if (!text.isEmpty())
            texts << text;
    }
    return texts;
}

QString fieldText(const Header &header, const char *name)
{
    return header.hasField(name) ? latin1(header.field(name).value()) : QString();
}

// The body of the entity, or of its first child when it has none of its own
// (a message/rfc822 part is read as an entity with one child).
const MimeEntity &contentEntity(const MimeEntity &entity)
{
    if (entity.body().empty() && !entity.body().parts().empty())
        return *entity.body().parts().front();
    return entity;
}

// Two or four ASCII digits at text[at]; -1 when any is not a digit.
int digits(const QString &text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "d MMM yyyy hh:mm:ss" in its plain form (English month, nothing around
// it); false for any other text, which then takes the general parse.
bool readPlainDate(const QString &text, QDate *date, QTime *time)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const int dayLength = text.size() == 19 ? 1 : text.size() == 20 ? 2 : 0;
    if (dayLength == 0)
        return false;
    const int day = digits(text, 0, dayLength);
    const int m = dayLength;
    if (day < 0 || text.at(m) != QLatin1Char(' ') || text.at(m + 4) != QLatin1Char(' ')
        || text.at(m + 9) != QLatin1Char(' ') || text.at(m + 12) != QLatin1Char(':')
        || text.at(m + 15) != QLatin1Char(':'))
        return false;
    int month = 0;
    for (int i = 0; i < 12 && month == 0; ++i) {
        if (text.at(m + 1) == QLatin1Char(months[i * 3]) && text.at(m + 2) == QLatin1Char(months[i * 3 + 1])
            && text.at(m + 3) == QLatin1Char(months[i * 3 + 2]))
            month = i + 1;
    }
    const int year = digits(text, m + 5, 4);
    const int hour = digits(text, m + 10, 2);
    const int minute = digits(text, m + 13, 2);
    const int second = digits(text, m + 16, 2);
    if (month == 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    *date = QDate(year, month, day);
    *time = QTime(hour, minute, second);
    return true;
}

} // namespace

QDateTime MimeParser::headerDate(const QString &dateText)
{
    // The zone and the date part as MimeMessage::parseHeaderDate finds them.
    const bool positive = dateText.contains(QLatin1Char('+'));
    const bool hasZone = positive || dateText.contains(QLatin1Char('-'));
    const int comma = dateText.indexOf(QLatin1String(", "));
    const int start = comma < 0 ? 0 : comma + 2;
    QString datePart = dateText.mid(start);
    int offset = 0;
    if (hasZone) {
        const int zone = dateText.indexOf(positive ? QLatin1String(" +") : QLatin1String(" -"), start);
        if (zone >= 0) {
            datePart = dateText.mid(start, zone - start);
            const QString hhmm = dateText.mid(zone + 2, 4);
            offset = hhmm.leftRef(2).toInt() * 3600 + hhmm.midRef(2, 2).toInt() * 60;
            if (!positive)
                offset = -offset;
        }
    }
    QDate date;
    QTime time;
    if (!readPlainDate(datePart, &date, &time))
        return MimeMessage::parseHeaderDate(dateText);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

MimeParser::MimeParser(QObject *parent)
    : QObject(parent)
{
}

MimeParser::~MimeParser() = default;

void MimeParser::stop()
{
    logger.debug(this) << "Stop parsing in MimeParser";
    m_stopped = true;
}

void MimeParser::parse()
{
    const QString file = m_decryptedFilePath.isEmpty() ? m_filePath : m_decryptedFilePath;
    // Placeholders count only for the part files written for this very copy.
    m_storedParts = m_decryptedFilePath.isEmpty() ? QSet<QString>() : StoredPartRegistry::take(m_decryptedFilePath);

    QByteArray text;
    const bool inMemory = !m_decryptedFilePath.isEmpty() && m_textInMemory;
    if (inMemory) {
        text.swap(m_decryptedText);
    } else {
        CryptFileDevice device(file, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        if (!device.open(QIODevice::ReadOnly)) {
            logger.error(this) << "Cannot open mime file " << file;
            m_message.setEncrypted(true);
            // Filed as a decrypt-failed placeholder: it needs its id and the file to retry.
            if (!m_uuid.isEmpty())
                m_message.setUuid(m_uuid);
            m_message.setMimeFile(m_filePath.isEmpty() ? file : m_filePath);
            emit finished(m_uuid);
            return;
        }
        if (device.size() > m_sizeLimit) {
            const qint64 size = device.size();
            logger.error(this) << "message too large to be parsed (" << size << " bytes, at most " << m_sizeLimit
                               << "), only its header is read: " << file;
            const QByteArray headerBlock = readHeaderBlock(device);
            device.close();
            parseTooLarge(headerBlock, size, file);
            return;
        }
        text = device.readAll();
        device.close();
    }

    if (!readWhole(text, false)) {
        if (!m_encrypted) {
            parseUnreadable(text, file, !inMemory);
            emit finished(m_message.uuid());
            return;
        }
        // Filed for a later retry as any message that was not decrypted.
        parseHeaderBlock(headerBlockOf(text));
    }
    finishParsing(file, !inMemory, text);
    emit finished(m_message.uuid());
}

bool MimeParser::readWhole(const QByteArray &text, bool import)
{
    try {
        MimeEntity entity;
        if (loadEntity(entity, text)) {
            parseHeaders(entity);
            walkPart(entity, import);
            finishBodies(import);
            return true;
        }
    } catch (const std::exception &e) {
        logger.error(this) << "the MIME library cannot read the message (" << e.what() << "): " << m_uuid;
    } catch (...) {
        logger.error(this) << "the MIME library cannot read the message: " << m_uuid;
    }
    discardPartialRead();
    return false;
}

// What a read that failed half-way made: files no row will name, and fields.
void MimeParser::discardPartialRead()
{
    for (const QString &path : qAsConst(m_writtenFiles))
        QFile::remove(path);
    m_writtenFiles.clear();
    for (const QString &part : qAsConst(m_storedParts))
        QFile::remove(part);
    m_storedParts.clear();
    m_usedParts.clear();
    const int profileId = m_message.profileId();
    m_message = MimeMessage();
    m_message.setProfileId(profileId);
    m_html.clear();
    m_htmlParts.clear();
    m_contentIds.clear();
    m_textBody.clear();
}

void MimeParser::parseHeaderBlock(const QByteArray &headerBlock)
{
    try {
        MimeEntity entity;
        if (loadEntity(entity, headerBlock))
            parseHeaders(entity);
    } catch (...) {
        logger.error(this) << "the header of the message cannot be read either: " << m_uuid;
        const int profileId = m_message.profileId();
        m_message = MimeMessage();
        m_message.setProfileId(profileId);
    }
}

MimeMessage MimeParser::headerFields(const QByteArray &headerBlock)
{
    MimeParser parser;
    parser.parseHeaderBlock(headerBlock);
    return parser.message();
}

void MimeParser::parseUnreadable(const QByteArray &text, const QString &parsedFile, bool onDisk)
{
    m_unreadable = true;
    parseHeaderBlock(headerBlockOf(text));
    m_message.setTextBody(unreadableText());
    if (!m_uuid.isEmpty())
        m_message.setUuid(m_uuid);
    // The stored file is all there is of the message: it stays, named; a
    // decrypted copy of it goes.
    const int at = parsedFile.lastIndexOf(QLatin1String("_dec"));
    const QString stored = !m_filePath.isEmpty() ? m_filePath : at >= 0 ? parsedFile.left(at) : parsedFile;
    if (onDisk && parsedFile != stored && !QFile::remove(parsedFile))
        logger.warn(this) << "cannot remove " << parsedFile;
    m_message.setMimeFile(stored);
}

QString MimeParser::unreadableText()
{
    return QCoreApplication::translate("MimeParser",
        "This message cannot be shown: its structure cannot be read. Use \"Save Message\" to keep it as it was "
        "received.");
}

void MimeParser::parseTooLarge(const QByteArray &headerBlock, qint64 size, const QString &file)
{
    parseHeaderBlock(headerBlock);
    m_message.setTextBody(tooLargeText(size));
    if (!m_uuid.isEmpty())
        m_message.setUuid(m_uuid);
    m_message.setEncrypted(m_encrypted);
    // The stored file is all there is of the message: it stays, named.
    m_message.setMimeFile(m_filePath.isEmpty() ? file : m_filePath);
    emit finished(m_message.uuid());
}

bool MimeParser::parseTooLargeFile()
{
    CryptFileDevice device(m_filePath, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    if (!device.open(QIODevice::ReadOnly)) {
        logger.error(this) << "Cannot open mime file " << m_filePath;
        return false;
    }
    const qint64 size = device.size();
    const QByteArray headerBlock = readHeaderBlock(device);
    const bool damaged = device.isDamaged();
    device.close();
    if (damaged) {
        logger.error(this) << "Cannot read mime file " << m_filePath;
        return false;
    }
    parseTooLarge(headerBlock, size, m_filePath);
    return true;
}

QString MimeParser::tooLargeText(qint64 bytes)
{
    const qint64 megabytes = (bytes + 1024 * 1024 - 1) / (1024 * 1024);
    // "(0 MB)" or "(1 MB)" would misstate a smaller message.
    if (bytes < 1024 * 1024)
        return QCoreApplication::translate("MimeParser", "This message is too large to be shown (under 1 MB).");
    return QCoreApplication::translate("MimeParser", "This message is too large to be shown (%1 MB).").arg(megabytes);
}

bool MimeParser::parseFile(const QString &path, qint64 offset)
{
    if (!QFile::exists(path) || !QFileInfo(path).isReadable()) {
        logger.error(this) << "Cannot open mime file " << path;
        m_message.setEncrypted(true);
        return false;
    }
    m_archiveFields = true;
    // The file is read a block at a time: each attachment goes to a stored
    // file of its own as it is read, whatever its size, and only the rest
    // (header blocks and text parts) is held, up to the size limit.
    MimeDecryptor plain; // without a key: the text passes as it is
    MimeManager manager;
    manager.setPlainFile(true);
    manager.setStartOffset(offset);
    manager.setKeepsText(true);
    manager.setCopyLimit(m_sizeLimit);
    manager.setStopFlag(&m_stopped);
    bool split = false;
    const QString copyName = manager.decryptFile(m_uuid, path, &plain, &split);
    if (!split) {
        // A stopped run leaves the part files written so far; a failed one none.
        for (const QString &part : manager.storedPartFiles())
            QFile::remove(part);
        // Not stored at all rather than stored cut short or empty.
        if (manager.isTooLarge())
            logger.error(this) << "Message file with too much text to be imported (over " << m_sizeLimit
                               << " bytes besides its attachments): " << path;
        else if (!m_stopped)
            logger.error(this) << "Cannot open mime file " << path;
        return false;
    }
    m_storedParts = StoredPartRegistry::take(copyName);
    const QByteArray text = manager.decryptedText();
    m_keepsAllBcc = true;
    if (!readWhole(text, true)) {
        // Filed by its header; the caller keeps the file as it is.
        m_unreadable = true;
        parseHeaderBlock(headerBlockOf(text));
        m_message.setTextBody(unreadableText());
        for (const QString &part : manager.storedPartFiles())
            QFile::remove(part);
        finishParsingImport();
        return true;
    }
    finishParsingImport();
    // Parts split off that no attachment took (a stop, a part the parser
    // does not keep) are not left behind.
    for (const QString &part : manager.storedPartFiles()) {
        if (!m_usedParts.contains(part))
            QFile::remove(part);
    }
    return true;
}

// mimetic reads the text with its header blocks bounded, so that a hostile
// header costs time in proportion to its size and nests no deeper than a
// reader can follow.
bool MimeParser::loadEntity(MimeEntity &entity, const QByteArray &text)
{
    HeaderLimiter::Report report;
    QByteArray bounded;
    try {
        bounded = HeaderLimiter::limit(text, &report);
        entity.load(bounded.constData(), bounded.constData() + bounded.size());
    } catch (const std::exception &e) {
        logger.error() << "the MIME library failed on a message text:" << e.what();
        return false;
    } catch (...) {
        logger.error() << "the MIME library failed on a message text";
        return false;
    }
    if (report.any())
        logger.warn() << "header over its limits (" << HeaderLimiter::FieldLimit << " bytes a field, "
                      << HeaderLimiter::BlockLimit << " a block, boundaries of " << HeaderLimiter::BoundaryLimit << ", "
                      << HeaderLimiter::DepthLimit << " levels): " << report.fieldsCut << " fields cut, "
                      << report.fieldsDropped << " dropped, " << report.typesDropped << " content types dropped, "
                      << report.headerEndsRewritten << " header ends written anew";
    return true;
}

// The top-level fields the parser reads, found in one pass over the header.
struct MimeParser::TopFields
{
    enum Name {
        SpamFlag,
        Date,
        Received,
        Subject,
        Importance,
        XPriority,
        MsMailPriority,
        MessageId,
        InReplyTo,
        References,
        Uuid,
        EmailType,
        ArchiveReceived,
        Favorite,
        Read,
        Count
    };
    const mimetic::Field *fields[Count] = {};

    explicit TopFields(const Header &header)
    {
        static const char *const names[Count] = { "x-spam-flag", "date", "received", "subject", "importance",
            "x-priority", "x-msmail-priority", "message-id", "in-reply-to", "references", "x-norvane-uuid",
            "x-norvane-email-type", "x-norvane-received", "x-norvane-favorite", "x-norvane-read" };
        for (const mimetic::Field &field : header) {
            const std::string &name = field.name();
            for (int i = 0; i < Count; ++i) {
                if (!fields[i] && qstricmp(name.c_str(), names[i]) == 0) {
                    fields[i] = &field;
                    break;
                }
            }
        }
    }
    bool has(Name name) const { return fields[name] != nullptr; }
    std::string value(Name name) const { return fields[name] ? fields[name]->value() : std::string(); }
    QString latin1(Name name) const
    {
        const std::string text = value(name);
        return QString::fromLatin1(text.data(), int(text.size()));
    }
    QString utf8(Name name) const { return QString::fromStdString(value(name)); }
};

// The date of a Received field: what follows its last "; " (on the first
// line that has one), or the fallback when none does.
QString MimeParser::receivedDateText(const QString &value, const QString &fallback)
{
    // A value of one line (nearly all) needs no expression: any character
    // that the expression takes for a line end sends it there.
    bool oneLine = true;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u == '\n' || u == '\r' || u == 0x0b || u == 0x0c || u == 0x85 || u == 0x2028 || u == 0x2029) {
            oneLine = false;
            break;
        }
    }
    if (oneLine) {
        const int at = value.lastIndexOf(QLatin1String("; "));
        return at >= 0 ? value.mid(at + 2) : fallback;
    }
    static const QRegularExpression afterSemicolon(QStringLiteral(".*; (.*)"));
    const QRegularExpressionMatch match = afterSemicolon.match(value);
    return match.hasMatch() ? match.captured(1) : fallback;
}

void MimeParser::parseHeaders(const MimeEntity &entity)
{
    const Header &header = entity.header();
    const TopFields top(header);

    if (top.has(TopFields::SpamFlag) && top.latin1(TopFields::SpamFlag).toLower() == QLatin1String("yes"))
        m_message.setSpam(true);

    const QString date = top.latin1(TopFields::Date);
    m_message.setDate(headerDate(date));
    if (top.has(TopFields::Received)) {
        const QString received = receivedDateText(top.latin1(TopFields::Received), date);
        m_message.setReceivedDate(received == date ? m_message.date() : headerDate(received));
    } else {
        m_message.setReceivedDate(m_message.date());
    }

    m_message.setSubject(decodeHeader(bytes(top.value(TopFields::Subject))));
    bool unreadable = false;
    std::string from;
    if (fieldValue(header, "From", &from)) {
        try {
            m_message.setFrom(decodeHeader(bytes(mimetic::MailboxList(from).str())));
        } catch (const std::exception &) {
            unreadable = true;
            m_message.setFrom(decodeHeader(bytes(from)));
        }
    } else {
        m_message.setFrom(QString());
    }

    m_message.setTo(addressTexts(header, "To", &unreadable));
    m_message.setCc(addressTexts(header, "Cc", &unreadable));
    QStringList bcc;
    for (const QString &text : addressTexts(header, "Bcc", &unreadable)) {
        if (m_keepsAllBcc || text == m_accountAddress)
            bcc << text;
    }
    m_message.setBcc(bcc);
    if (unreadable)
        logger.warn(this) << "address field not readable as addresses; kept as its text";

    parsePriority(top);
    parseThreadIds(top);

    if (!m_archiveFields)
        return;
    if (top.has(TopFields::Uuid))
        m_message.setUuid(top.utf8(TopFields::Uuid));
    if (top.has(TopFields::EmailType))
        m_message.setEmailType(std::atoi(top.value(TopFields::EmailType).c_str()));
    if (top.has(TopFields::ArchiveReceived))
        m_message.setReceivedDate(headerDate(top.utf8(TopFields::ArchiveReceived)));
    if (top.has(TopFields::Favorite) && top.utf8(TopFields::Favorite).toLower() == QLatin1String("yes"))
        m_message.setFavorite(true);
    if (top.has(TopFields::Read))
        m_message.setReadMark(MimeMessage::readMarkOf(QByteArray::fromStdString(top.value(TopFields::Read))));
}

void MimeParser::parsePriority(const TopFields &top)
{
    int priority = 1;
    if (top.has(TopFields::Importance)) {
        const QString value = top.latin1(TopFields::Importance);
        if (value.contains(QLatin1String("High"), Qt::CaseInsensitive))
            priority = 2;
        else if (value.contains(QLatin1String("Low"), Qt::CaseInsensitive))
            priority = 0;
    } else if (top.has(TopFields::XPriority)) {
        const QString value = top.latin1(TopFields::XPriority);
        if (value.contains(QLatin1Char('1')) || value.contains(QLatin1Char('2')))
            priority = 2;
        else if (value.contains(QLatin1Char('3')))
            priority = 1;
        else if (value.contains(QLatin1Char('4')) || value.contains(QLatin1Char('5')))
            priority = 0;
    } else if (top.has(TopFields::MsMailPriority)) {
        const QString value = top.latin1(TopFields::MsMailPriority);
        if (value.contains(QLatin1String("High"), Qt::CaseInsensitive))
            priority = 2;
        else if (value.contains(QLatin1String("Low"), Qt::CaseInsensitive))
            priority = 0;
    }
    m_message.setPriority(priority);
}

void MimeParser::parseThreadIds(const TopFields &top)
{
    if (top.has(TopFields::MessageId)) {
        const QString value = top.latin1(TopFields::MessageId);
        logger.debug(this) << "Message-ID:" << value;
        m_message.setMessageId(value);
    }
    if (top.has(TopFields::InReplyTo)) {
        const QString value = top.latin1(TopFields::InReplyTo);
        logger.debug(this) << "In-Reply-To:" << value;
        m_message.parseInReplyTo(value);
    }
    if (top.has(TopFields::References)) {
        const QString value = top.latin1(TopFields::References);
        logger.debug(this) << "References:" << value;
        m_message.parseReferences(value);
    }
}

void MimeParser::walkPart(const MimeEntity &entity, bool import)
{
    if (m_stopped)
        return;
    const Header &header = entity.header();
    // Each lookup by name searches the field list again, comparing without
    // regard to case: which fields the part has is found in one pass, and
    // only those it has are looked up (a missing one reads as mimetic's
    // empty default).
    bool hasType = false;
    bool hasDisposition = false;
    bool hasContentId = false;
    for (const mimetic::Field &field : header) {
        const std::string &fieldName = field.name();
        hasType = hasType || isFieldName(fieldName, "content-type");
        hasDisposition = hasDisposition || isFieldName(fieldName, "content-disposition");
        hasContentId = hasContentId || isFieldName(fieldName, "content-id");
    }
    static const mimetic::ContentType noType;
    static const mimetic::ContentDisposition noDisposition;
    const mimetic::ContentType &contentType = hasType ? header.contentType() : noType;
    const mimetic::ContentDisposition &contentDisposition
        = hasDisposition ? header.contentDisposition() : noDisposition;
    const QString disposition = hasDisposition ? latin1(contentDisposition.str()) : QString();
    const QString type = hasType ? latin1(contentType.str()) : QString();
    QByteArray name = bytes(contentDisposition.param("filename"));
    if (name.isEmpty())
        name = bytes(contentType.param("name"));

    const bool isAttachment
        = (disposition.startsWith(QLatin1String("attachment")) || type.startsWith(QLatin1String("application")))
        && !hasContentId;
    const bool isInline
        = !isAttachment && (!name.isEmpty() || (hasContentId && !type.startsWith(QLatin1String("text"))));

    auto attach = [&](const QByteArray &shownName, bool inlineImage) {
        if (import)
            parseAttachmentImport(entity, shownName, inlineImage);
        else
            parseAttachment(entity, shownName, inlineImage);
    };

    if (isAttachment || isInline) {
        attach(name, isInline);
    } else if (!hasType) {
        m_textBody += QString::fromUtf8(bytes(entity.body()));
    } else if (contentType.isMultipart()) {
        for (const MimeEntity *child : entity.body().parts())
            walkPart(*child, import);
    } else if (type.startsWith(QLatin1String("text/plain")) || type.startsWith(QLatin1String("message/delivery-status"))
        || type.startsWith(QLatin1String("text/rfc822-headers")) || type.startsWith(QLatin1String("text/;"))) {
        m_textBody += EncodedWords::toUnicode(bytes(contentType.param("charset")), decodeBody(entity));
    } else if (type.startsWith(QLatin1String("text/html"))) {
        m_htmlParts += EncodedWords::toUnicode(bytes(contentType.param("charset")), decodeBody(entity));
    } else if (type.startsWith(QLatin1String("message/rfc822"))) {
        attach((Utils::newUuid() + QStringLiteral(".eml")).toUtf8(), false);
    } else if (type.startsWith(QLatin1String("text/calendar"))) {
        attach((Utils::newUuid() + QStringLiteral(".ics")).toUtf8(), false);
    }
}

// The folder of stored files. Utils::filesDir makes the folders on every
// call; the parser needs only the text, which follows from the data location.
QString MimeParser::filesDir() const
{
    if (m_filesDir.isEmpty()) {
        static QMutex mutex;
        static QString location;
        static QString folder;
        const QString current = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QMutexLocker lock(&mutex);
        if (folder.isEmpty() || current != location) {
            folder = Utils::filesDir();
            location = current;
        }
        m_filesDir = folder;
    }
    return m_filesDir;
}

QByteArray MimeParser::decodeBody(const MimeEntity &entity)
{
    QByteArray mechanism = bytes(entity.header().contentTransferEncoding().mechanism());
    if (mechanism.trimmed().isEmpty())
        mechanism = "7bit";
    return BodyCodec::decode(bytes(entity.body()), mechanism);
}

// The stored file that a placeholder names, when the decryption run behind
// this copy wrote it inside the file store; empty for anything else.
QString MimeParser::placeholderPath(const QByteArray &body) const
{
    if (!body.startsWith("attach\n"))
        return QString();
    const QList<QByteArray> pieces = body.trimmed().split('\n');
    if (pieces.size() != 2 || pieces.at(0) != "attach")
        return QString();
    const QString path = QString::fromLocal8Bit(QByteArray::fromBase64(pieces.at(1)));
    const QString key = StoredPartRegistry::key(path);
    if (path.isEmpty() || !m_storedParts.contains(key))
        return QString();
    if (m_filesDirKey.isEmpty())
        m_filesDirKey = StoredPartRegistry::key(filesDir()) + QLatin1Char('/');
    return key.startsWith(m_filesDirKey) ? path : QString();
}

void MimeParser::parseAttachment(const MimeEntity &entity, const QByteArray &name, bool isInline)
{
    const MimeEntity &content = contentEntity(entity);
    const QByteArray body = bytes(content.body());
    QString path = placeholderPath(body);
    if (!path.isEmpty())
        m_usedParts.insert(path);
    if (path.isEmpty()) {
        // A message that could not be decrypted is filed for a later retry
        // without attachments; nothing is written for it.
        if (m_encrypted)
            return;
        // Not a placeholder of this copy: the part's own content.
        if (body.startsWith("attach\n"))
            logger.warn(this) << "attachment placeholder not written for this message; kept as content";
        path = storeContent(decodeBody(content));
        if (path.isEmpty())
            return;
    }
    addAttachment(entity, path, name, isInline);
}

void MimeParser::parseAttachmentImport(const MimeEntity &entity, const QByteArray &name, bool isInline)
{
    if (m_stopped)
        return;
    parseAttachment(entity, name, isInline);
}

// Writes the bytes to a new stored file (with the application key); its path, or empty.
QString MimeParser::storeContent(const QByteArray &body)
{
    QString path;
    const std::unique_ptr<CryptFileDevice> file(MimeManager::createStoredFile(&path));
    if (!file) {
        logger.error(this) << Q_FUNC_INFO << "Can't create attachment file:" << path;
        return QString();
    }
    m_writtenFiles << path;
    const qint64 written = file->write(body);
    const bool flushed = file->flush();
    file->close();
    logger.debug(this) << "written attach size:" << written;
    if (written != body.size() || !flushed) {
        logger.error(this) << Q_FUNC_INFO << "Can't write attachment file:" << path;
        file->remove();
        return QString();
    }
    return path;
}

void MimeParser::addAttachment(const MimeEntity &entity, QString path, const QByteArray &name, bool isInline)
{
    MimeAttachment attachment;
    if (isInline) {
        attachment.type = 0;
        const QString contentId = fieldText(entity.header(), "Content-ID");
        path.remove(filesDir());
        m_contentIds.insert(contentId.mid(1, contentId.size() - 2), path);
    }
    attachment.name = decodeHeader(name);
    attachment.filePath = path;
    m_message.addAttachment(attachment);
}

void MimeParser::finishBodies(bool import)
{
    // A received message keeps its one HTML part as it came: every page that
    // shows a received body (message view, conversation, print, quoted reply
    // or forward) passes it through HtmlSanitizer first, so cleaning it here
    // as well would only cost time on every download. Several parts are
    // joined, and there each is cleaned on its own first: a tag or attribute
    // left open at the end of one part must not take in the next one (a
    // decrypted part, say) as its URL. An imported message can be a draft,
    // which opens in the composer as it is stored: its HTML is always cleaned.
    if (m_htmlParts.size() == 1 && !import)
        m_html = m_htmlParts.constFirst();
    else if (!m_htmlParts.isEmpty())
        m_html = HtmlSanitizer::sanitizeParts(m_htmlParts);
    if (!m_contentIds.isEmpty()) {
        if (!m_html.isEmpty()) {
            // An image without Content-ID has no reference to replace.
            for (auto it = m_contentIds.constBegin(); it != m_contentIds.constEnd(); ++it) {
                if (!it.key().isEmpty())
                    m_html.replace(QStringLiteral("cid:") + it.key(), it.value());
            }
        } else if (!m_message.inlineImages().isEmpty()) {
            m_html = QString::fromLatin1(ImageOnlyPage)
                         .arg(m_message.inlineImages().constFirst().filePath, m_textBody.toHtmlEscaped());
        }
    }
    if (m_textBody.isEmpty() && !m_html.isEmpty()) {
        QTextDocument document;
        document.setHtml(m_html);
        m_textBody = document.toPlainText();
    }
    m_message.setTextBody(m_textBody);
    m_message.setHtmlBody(m_html);
}

// onDisk: the parsed file exists; else it is a copy held only in memory (text).
void MimeParser::finishParsing(const QString &parsedFile, bool onDisk, const QByteArray &text)
{
    if (!m_uuid.isEmpty())
        m_message.setUuid(m_uuid);
    m_message.setEncrypted(m_encrypted);
    if (m_encrypted) {
        // The message names the parsed file for a later retry: a copy held in
        // memory is written out first. Should that fail, the stored file,
        // which is kept as well, is named instead.
        if (!onDisk && !writeCopy(parsedFile, text)) {
            m_message.setMimeFile(m_filePath.isEmpty() ? parsedFile : m_filePath);
            return;
        }
        m_message.setMimeFile(parsedFile);
        return;
    }
    if (onDisk && !QFile::remove(parsedFile))
        logger.warn(this) << "cannot remove " << parsedFile;
    const int at = parsedFile.lastIndexOf(QLatin1String("_dec"));
    if (at >= 0 && !m_keepsStoredFile) {
        const QString stored = parsedFile.left(at);
        // Removed by its name alone: QFile would set up a file engine first.
        if (::unlink(QFile::encodeName(stored).constData()) != 0 && QFile::exists(stored))
            logger.warn(this) << "cannot remove " << stored;
    }
}

bool MimeParser::writeCopy(const QString &path, const QByteArray &text)
{
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush()) {
        file.close();
        return true;
    }
    logger.error(this) << "cannot write file " << path;
    file.close();
    QFile::remove(path);
    return false;
}

void MimeParser::finishParsingImport()
{
    if (!m_uuid.isEmpty())
        m_message.setUuid(m_uuid);
    m_message.setEncrypted(m_encrypted);
    if (m_encrypted)
        m_message.setMimeFile(m_filePath);
}

#include "KeptMessageFile.h"

#include "MimeManager.h"
#include "MimeMessage.h"
#include "MimeParser.h"
#include "NamedLogger.h"

#include <QIODevice>

#include <cstring>

static NamedLogger logger("KeptMessageFile");

namespace KeptMessageFile {

namespace {

const QByteArray kKeptField = QByteArrayLiteral("X-Norvane-Kept");
const QByteArray kTooLarge = QByteArrayLiteral("too-large");
const QByteArray kUnreadable = QByteArrayLiteral("unreadable");
const QByteArray kUndecryptable = QByteArrayLiteral("undecryptable");
// The archive fields' names begin so (MimeMessage::archiveFields), in lower case.
const QByteArray kFieldPrefix = QByteArrayLiteral("x-norvane-");
// Far more than any line this file begins with.
constexpr qint64 kMaxLine = 4096;
constexpr int kMaxFields = 8;

// A value kept to one line.
QByteArray oneLine(QByteArray value)
{
    value.replace('\r', ' ').replace('\n', ' ');
    return value;
}

// One "Name: value" line (its line end taken off); false past the longest
// line or at the end of the file.
bool readField(QIODevice *file, QByteArray *name, QByteArray *value)
{
    QByteArray line = file->readLine(kMaxLine);
    if (!line.endsWith('\n'))
        return false;
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    *name = line.left(colon).trimmed();
    *value = line.mid(colon + 1).trimmed();
    return true;
}

} // namespace

Kind kindOf(const IncomingMail::KeptRawFile &kept, const QString &storedText)
{
    switch (kept.kind) {
    case IncomingMail::KeptRawFile::None:
        return Kind::None;
    case IncomingMail::KeptRawFile::Undecryptable:
        return Kind::Undecryptable;
    case IncomingMail::KeptRawFile::TooLarge:
        break;
    }
    return storedText == MimeParser::unreadableText() ? Kind::Unreadable : Kind::TooLarge;
}

bool write(const QString &rawPath, Kind kind, const MimeMessage &fields, const QString &target)
{
    const QList<QPair<QByteArray, QByteArray>> archiveFields = fields.archiveFields();
    const QByteArray name = kind == Kind::Undecryptable ? kUndecryptable
        : kind == Kind::Unreadable                      ? kUnreadable
                                                        : kTooLarge;
    QByteArray lines = kKeptField + ": " + name + "; fields=" + QByteArray::number(archiveFields.size()) + "\r\n";
    for (const auto &field : archiveFields)
        lines += field.first + ": " + oneLine(field.second) + "\r\n";
    // The message in plain: its owner's alone from the first byte.
    return MimeManager::copyRawMessage(rawPath, target, lines, MimeManager::Readers::OwnerOnly);
}

Header read(QIODevice *file)
{
    Header header;
    // An ordinary message file begins with any other line.
    const QByteArray start = file->peek(kMaxLine);
    int nameEnd = 0;
    while (nameEnd < start.size() && !strchr(":\r\n\t ", start.at(nameEnd)))
        ++nameEnd;
    if (qstricmp(start.left(nameEnd).constData(), kKeptField.constData()) != 0)
        return header;
    // Nothing of it is taken on its word until all of it is read.
    header.unreadable = true;
    QByteArray name, value;
    if (!readField(file, &name, &value)) {
        logger.warn() << "a kept-message line that cannot be read";
        return header;
    }
    const QList<QByteArray> parts = value.split(';');
    const QByteArray kind = parts.value(0).trimmed().toLower();
    const QByteArray count = parts.value(1).trimmed();
    bool ok = false;
    const int fields = count.startsWith("fields=") ? count.mid(7).toInt(&ok) : -1;
    if ((kind != kTooLarge && kind != kUnreadable && kind != kUndecryptable) || !ok || fields < 0
        || fields > kMaxFields) {
        logger.warn() << "unknown kept-message line:" << value;
        return header;
    }
    // Its archive fields: as many as it says, each one of ours. The message's
    // own header lines are never taken for them.
    for (int i = 0; i < fields; ++i) {
        if (!readField(file, &name, &value) || !name.toLower().startsWith(kFieldPrefix)) {
            logger.warn() << "a kept-message line says" << fields << "archive fields, the file has" << i;
            return header;
        }
        const QByteArray lower = name.toLower();
        if (lower == "x-norvane-uuid")
            header.uuid = QString::fromLatin1(value);
        else if (lower == "x-norvane-email-type")
            header.emailType = value.toInt();
        else if (lower == "x-norvane-received")
            header.receivedDate = MimeParser::headerDate(QString::fromLatin1(value));
        else if (lower == "x-norvane-favorite")
            header.favorite = value.toLower() == "yes";
        else if (lower == "x-norvane-read")
            header.readMark = MimeMessage::readMarkOf(value);
    }
    header.unreadable = false;
    header.kind = kind == kUndecryptable ? Kind::Undecryptable
        : kind == kUnreadable            ? Kind::Unreadable
                                         : Kind::TooLarge;
    return header;
}

} // namespace KeptMessageFile

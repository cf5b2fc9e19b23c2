// Writing a MimeMessage as MIME text: the entity tree, the content file that
// the SMTP client sends, and the plain file of an account export.

#include "MimeMessage.h"

#include "ContentFileBuilder_p.h"
#include "CryptFileDevice.h"
#include "EncodedWords.h"
#include "FileUtils.h"
#include "MimeBuildEnvironment.h"
#include "NamedLogger.h"
#include "QxtMailMessage.h"
#include "Utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>

#include <memory>
#include <mimetic/mimetic.h>

// Turns a message into a mimetic entity tree and streams that tree to a file, either for sending
// or for export. Both paths go through buildTree, which wraps the body from buildBody and adds the
// headers, and then hand the tree to a ContentFileBuilder. File parts hold only a placeholder with
// their path until expandPlaceholders runs, so that call must follow writeEntity and come before
// any encryption. Building changes the message: the inline-image references in its HTML body are
// rewritten on the way. The tree is made of raw pointers, each owned by its parent entity once
// pushed into it.
static NamedLogger logger("MimeMessage");

namespace {

// The "+0000" is literal text, not a computed zone, so only a UTC time may be formatted with it.
const char kDateFormat[] = "ddd, dd MMM yyyy hh:mm:ss +0000";

// Header texts from outside (a subject or a file name taken over from a
// received message) must not break the header block: line breaks and other
// control characters become blanks.
QString headerSafe(QString text)
{
    // One blank replaces one character, so the length is kept: "a\r\nb" becomes "a", two blanks
    // and "b". Characters outside ASCII pass unchanged and are left to the encoding step.
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text;
}

// A parameter value is written between double quotes.
QString parameterSafe(const QString &text)
{
    QString safe = headerSafe(text);
    // A double quote in the name would end the quoted value early, so it becomes an apostrophe.
    safe.replace(QLatin1Char('"'), QLatin1Char('\''));
    return safe;
}

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QByteArray encodedName(const QString &name)
{
    return EncodedWords::encode(parameterSafe(name), "UTF-8");
}

QByteArray placeholder(const QString &path)
{
    // The path is in base64 so that no character of it can disturb the two-line form. Keeping only
    // the path in the tree means that attachment contents are not loaded while it is built.
    return QByteArray("attach\r\n") + path.toLocal8Bit().toBase64() + "\r\n";
}

mimetic::ContentType contentTypeWithBoundary(const char *type, const char *subtype)
{
    mimetic::ContentType contentType(type, subtype);
    // A plain MimeEntity gets no boundary by itself, unlike MultipartMixed and
    // MultipartAlternative. Boundary() advances mimetic's shared counter, so this must run under
    // the lock taken in buildTree.
    contentType.paramList().push_back(mimetic::ContentType::Param("boundary", mimetic::ContentType::Boundary()));
    return contentType;
}

QString formatDate(const QDateTime &date)
{
    // The C locale keeps day and month names English whatever the user's language. A time of 10:00
    // at +03:00 is written as 07:00:00 +0000.
    return QLocale::c().toString(date.toUTC(), QLatin1String(kDateFormat));
}

} // namespace

QByteArray MimeMessage::toBase64Lines(const QByteArray &bytes)
{
    QByteArray lines;
    // The line count is rounded up, at 78 bytes a line with its CRLF. For 100 bytes that is 2
    // lines and 156 bytes reserved, of which 140 are used, as the last line is shorter.
    lines.reserve((bytes.size() + 56) / 57 * 78);
    // 57 is a multiple of 3, so padding can occur only on the last line and the joined lines still
    // decode as one base64 stream.
    for (int pos = 0; pos < bytes.size(); pos += 57) {
        lines += bytes.mid(pos, 57).toBase64();
        lines += "\r\n";
    }
    return lines;
}

mimetic::MimeEntity *MimeMessage::makeTextPart(const QString &body, const QString &mimeType, const QString &charset)
{
    auto *part = new mimetic::MimeEntity;
    part->header().contentType(mimetic::ContentType(mimeType.toStdString()));
    part->header().contentType().paramList().push_back(mimetic::ContentType::Param("charset", charset.toStdString()));
    part->header().contentTransferEncoding().mechanism("base64");
    // The bytes are UTF-8 whatever the charset argument says, so callers must name utf-8. Base64
    // line lengths are multiples of four, so a text can never produce the six-character "attach"
    // line of a placeholder.
    part->body().set(toStd(toBase64Lines(body.toUtf8())));
    return part;
}

void MimeMessage::addInlineImageParts(mimetic::MimeEntity *related)
{
    for (const MimeAttachment &image : qAsConst(m_inlineImages)) {
        const QString storedName = image.filePath.mid(image.filePath.lastIndexOf(QLatin1Char('/')) + 1);
        // The stored HTML refers to an image by a path made from its first two characters: "abcd"
        // is looked for as "a/b/abcd".
        const QString relative = QStringLiteral("%1/%2/%3").arg(storedName.left(1), storedName.mid(1, 1), storedName);
        // Only this exact double-quoted form is replaced. Once rewritten to "cid:abcd" it no
        // longer matches, so building the same message again does no harm.
        m_htmlBody.replace(QStringLiteral("src=\"%1\"").arg(relative),
            QStringLiteral("src=\"%1\"").arg(QLatin1String("cid:") + storedName));

        // The subtype comes from the shown name, not the stored one: "photo.jpg" gives image/jpg,
        // and a name without a dot counts as png.
        const int dot = image.name.lastIndexOf(QLatin1Char('.'));
        const QString subtype = dot < 0 ? QStringLiteral("png") : parameterSafe(image.name.mid(dot + 1));
        auto *part = new mimetic::MimeEntity;
        part->header().contentType(mimetic::ContentType("image", subtype.toStdString()));
        part->header().contentTransferEncoding().mechanism("base64");
        part->header().field("Content-Disposition").value(toStd("inline;filename=\"" + encodedName(image.name) + "\""));
        // This must be the same stored name as in the "cid:" reference above, or the HTML would
        // not find its image.
        part->header().field("Content-ID").value(toStd("<" + headerSafe(storedName).toUtf8() + ">"));
        part->body().set(toStd(placeholder(image.filePath)));
        related->body().parts().push_back(part);
    }
}

mimetic::MimeEntity *MimeMessage::buildBody()
{
    // Readers prefer the last alternative they can show, so the plain text goes first and the HTML
    // after it.
    auto *alternative = new mimetic::MultipartAlternative;
    if (!m_textBody.isEmpty())
        alternative->body().parts().push_back(
            makeTextPart(m_textBody, QStringLiteral("text/plain"), QStringLiteral("utf-8")));
    if (!m_inlineImages.isEmpty()) {
        auto *related = new mimetic::MimeEntity;
        related->header().contentType(contentTypeWithBoundary("multipart", "related"));
        // The images come before the HTML part is made because this call rewrites m_htmlBody. The
        // HTML is then put in front, as the root of the related group.
        addInlineImageParts(related);
        related->body().parts().push_front(
            makeTextPart(m_htmlBody, QStringLiteral("text/html"), QStringLiteral("utf-8")));
        alternative->body().parts().push_back(related);
    } else if (!m_htmlBody.isEmpty()) {
        alternative->body().parts().push_back(
            makeTextPart(m_htmlBody, QStringLiteral("text/html"), QStringLiteral("utf-8")));
    }
    // One body part has no alternative: it stands on its own.
    if (alternative->body().parts().size() == 1) {
        mimetic::MimeEntity *only = alternative->body().parts().front();
        // An entity deletes its parts with itself, so the list is emptied first; otherwise the
        // part about to be returned would be freed.
        alternative->body().parts().clear();
        delete alternative;
        return only;
    }
    return alternative;
}

void MimeMessage::writeThreadHeaders(mimetic::MimeEntity *entity) const
{
    mimetic::Header &header = entity->header();
    if (!m_messageId.isEmpty())
        header.field("Message-ID").value(toStd("<" + headerSafe(m_messageId).toUtf8() + ">"));
    // The ids are kept without brackets and get them back here: a@x and b@y become "<a@x> <b@y>".
    // An empty list gives an empty text, and the field is then left out.
    const auto idList = [](const QStringList &list) {
        QByteArrayList ids;
        for (const QString &id : list)
            ids << "<" + headerSafe(id).toUtf8() + ">";
        return ids.join(' ');
    };
    const QByteArray inReplyTo = idList(m_inReplyTo);
    if (!inReplyTo.isEmpty())
        header.field("In-Reply-To").value(toStd(inReplyTo));
    const QByteArray references = idList(m_references);
    if (!references.isEmpty())
        header.field("References").value(toStd(references));
}

mimetic::MimeEntity *MimeMessage::buildTree(const QDateTime &date, bool withBcc)
{
    // mimetic numbers its boundaries with an unguarded static counter; the
    // outgoing-mail and export threads may build at the same time.
    static QMutex boundaryMutex;
    // Held until the function returns, since both buildBody and MultipartMixed below draw
    // boundaries.
    QMutexLocker locker(&boundaryMutex);
    mimetic::MimeEntity *top = buildBody();
    if (!m_attachments.isEmpty()) {
        auto *mixed = new mimetic::MultipartMixed;
        mixed->body().parts().push_back(top);
        for (const MimeAttachment &attachment : qAsConst(m_attachments)) {
            const std::string name = toStd(encodedName(attachment.name));
            auto *part = new mimetic::MimeEntity;
            part->header().contentType(mimetic::ContentType("application", "octet-stream"));
            part->header().contentType().paramList().push_back(mimetic::ContentType::Param("name", name));
            part->header().contentTransferEncoding().mechanism("base64");
            part->header().contentDisposition().type("attachment");
            part->header().contentDisposition().paramList().push_back(
                mimetic::ContentDisposition::Param("filename", name));
            part->body().set(toStd(placeholder(attachment.filePath)));
            mixed->body().parts().push_back(part);
        }
        top = mixed;
    }

    // Taken only after the wrapping above, so that the message fields land on the outermost
    // entity, be it the multipart/mixed, the alternative or a single text part.
    mimetic::Header &header = top->header();
    header.mimeVersion(mimetic::MimeVersion("1.0"));
    header.field("Date").value(formatDate(date).toStdString());
    header.field("From").value(toStd(EncodedWords::encodeAddress(m_from)));
    header.field("Subject").value(toStd(EncodedWords::encode(headerSafe(m_subject), "UTF-8")));
    header.field("To").value(toStd(EncodedWords::encodeAddressList(m_to)));
    if (!m_cc.isEmpty())
        header.field("CC").value(toStd(EncodedWords::encodeAddressList(m_cc)));
    // Blind recipients are written only for the export. When sending, they are known from the mail
    // record alone, so other recipients do not see them.
    if (withBcc && !m_bcc.isEmpty())
        header.field("BCC").value(toStd(EncodedWords::encodeAddressList(m_bcc)));
    // Priority 1 writes no field, and the parser takes a message without these fields as 1 again.
    if (m_priority == 2) {
        header.field("Importance").value("High");
        header.field("X-Priority").value("1 (Highest)");
        header.field("X-MSMail-Priority").value("High");
    } else if (m_priority == 0) {
        header.field("Importance").value("Low");
        header.field("X-Priority").value("5 (Lowest)");
        header.field("X-MSMail-Priority").value("Low");
    }
    writeThreadHeaders(top);
    return top;
}

QIODevice *MimeMessage::openAttachmentDevice(const QString &path)
{
    const ContentFileBuilder::Key key = ContentFileBuilder::applicationKey();
    // The encrypted form is tried first because a plain QFile would open an encrypted file too and
    // deliver its raw bytes.
    auto *encrypted = new CryptFileDevice(path, key.password, key.salt);
    if (encrypted->open(QIODevice::ReadOnly))
        return encrypted;
    delete encrypted;
    auto *plain = new QFile(path);
    if (plain->open(QIODevice::ReadOnly))
        return plain;
    delete plain;
    return nullptr;
}

QString MimeMessage::contentFilePath() const
{
    // Account 3 with message 45 and account 34 with message 5 both give "345"; the account's own
    // folder keeps the files apart.
    const QByteArray seed = QByteArray::number(m_profileId) + QByteArray::number(m_id);
    const QString name = QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Md5).toHex());
    return Utils::profileDataDir(m_profileId) + name;
}

QxtMailMessage MimeMessage::toQxtMailMessage(bool *ok)
{
    return toQxtMailMessage(MimeBuildEnvironment::instance(), ok);
}

QxtMailMessage MimeMessage::toQxtMailMessage(MimeBuildEnvironment *environment, bool *ok)
{
    // Set first so that every early return below reports failure; the record then has its sender
    // and recipients but no content file.
    Utils::setOk(ok, false);
    QxtMailMessage mail;
    mail.setSender(m_from);
    for (const QString &address : qAsConst(m_to))
        mail.addRecipient(address, QxtMailMessage::To);
    for (const QString &address : qAsConst(m_cc))
        mail.addRecipient(address, QxtMailMessage::Cc);
    for (const QString &address : qAsConst(m_bcc))
        mail.addRecipient(address, QxtMailMessage::Bcc);

    if (!environment) {
        logger.error() << "no build environment installed; message" << m_id << "not built";
        return mail;
    }

    FileUtils::makeOwnerOnlyFolder(Utils::dataDir() + QString::number(m_profileId));
    const QString path = contentFilePath();
    // The name depends on the two ids alone, so later changes to the message do not reach a file
    // that already exists. The key is fetched from the environment, as none is made on this path.
    if (QFileInfo(path).isFile()) {
        mail.setKey(environment->emailKey(m_id));
        mail.setContentFile(path);
        Utils::setOk(ok, true);
        return mail;
    }

    // Whether the text must be encrypted with a key kept on the server is
    // settled before anything is written: a sender whose account type is not
    // known gets no content file at all, so nothing can go out in the clear.
    bool typeKnown = false;
    const bool sentrel = environment->isSentrelAccount(m_profileId, Utils::extractEmailAddress(m_from), &typeKnown);
    if (!typeKnown) {
        logger.error() << "Message" << m_id << "not built: the account type of its sender is not known; it stays in"
                       << "the outbox";
        return mail;
    }

    ContentFileBuilder builder(path, ContentFileBuilder::applicationKey());
    // The Date header is the time of building, not m_date.
    std::unique_ptr<mimetic::MimeEntity> top(buildTree(QDateTime::currentDateTimeUtc(), false));
    if (!builder.writeEntity(*top)) {
        logger.error() << "Cannot open file:" << path;
        return mail;
    }
    // A missing attachment stops the sending, whereas the export goes on with an empty part. This
    // must precede encrypt, so that the attachments are encrypted too.
    if (!builder.expandPlaceholders(ContentFileBuilder::MissingAttachmentFails))
        return mail;

    // The key is stored before the file takes its final name, so a reused
    // file always finds the key it was encrypted with.
    QByteArray sessionKey;
    // Either reason is enough: recipients' public keys, or a sender account whose session key is
    // kept by the environment. In the second case the key list may be empty.
    if (!m_publicKeys.isEmpty() || sentrel) {
        if (!builder.encrypt(m_publicKeys, &sessionKey))
            return mail;
        if (sentrel && !environment->setEmailKey(m_id, sessionKey)) {
            logger.error() << "cannot store the session key of message" << m_id;
            return mail;
        }
    }
    if (!builder.finish(ContentFileBuilder::Durable))
        return mail;

    if (sentrel)
        mail.setKey(sessionKey);
    mail.setContentFile(path);
    Utils::setOk(ok, true);
    return mail;
}

QList<QPair<QByteArray, QByteArray>> MimeMessage::archiveFields() const
{
    QList<QPair<QByteArray, QByteArray>> fields;
    if (!m_uuid.isEmpty())
        fields.append(qMakePair(QByteArray("X-Norvane-Uuid"), m_uuid.toLatin1()));
    // The parser looks these names up without regard to case, so a name changed here must change
    // in its list too. Type and received date are always written; the other fields only when they
    // say something.
    fields.append(qMakePair(QByteArray("X-Norvane-Email-Type"), QByteArray::number(m_emailType)));
    fields.append(qMakePair(QByteArray("X-Norvane-Received"), formatDate(m_receivedDate).toLatin1()));
    if (m_favorite)
        fields.append(qMakePair(QByteArray("X-Norvane-Favorite"), QByteArray("yes")));
    if (m_readMark != ReadMark::Unknown)
        fields.append(qMakePair(QByteArray("X-Norvane-Read"), QByteArray(m_readMark == ReadMark::Read ? "yes" : "no")));
    return fields;
}

bool MimeMessage::exportToFile(const QString &folder)
{
    // The id is appended directly, so the folder must end with a separator: "out/" and 12 give
    // "out/12".
    const QString path = folder + QString::number(m_id);
    // Unlike a sent message, the export keeps the message's own date and its blind recipients.
    std::unique_ptr<mimetic::MimeEntity> top(buildTree(m_date, true));
    mimetic::Header &header = top->header();
    for (const auto &field : archiveFields())
        header.field(field.first.toStdString()).value(field.second.toStdString());

    ContentFileBuilder builder(path, ContentFileBuilder::Key());
    if (!builder.writeEntity(*top)) {
        logger.error() << "Cannot open file:" << path;
        return false;
    }
    if (!builder.expandPlaceholders(ContentFileBuilder::MissingAttachmentLeftEmpty)
        || !builder.finish(ContentFileBuilder::Scratch))
        return false;
    logger.debug() << "Message exported to" << path;
    return true;
}

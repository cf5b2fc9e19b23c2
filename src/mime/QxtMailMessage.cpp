/*
 * Keeps what is known about one outgoing message in a shared private block. Reads through the
 * const accessors use that block as it stands, while each setter and addRecipient() reach it
 * through the non-const pointer, which first makes a private copy when another message still
 * shares it.
 */
#include "QxtMailMessage.h"

#include "NamedLogger.h"
#include "QxtMailMessage_p.h"

static NamedLogger logger("QxtMailMessage");

QxtMailMessage::QxtMailMessage()
    : d(new QxtMailMessagePrivate)
{
}

// Defaulted here and not in the header, because the shared pointer needs the complete
// QxtMailMessagePrivate to copy or free it.
QxtMailMessage::QxtMailMessage(const QxtMailMessage &other) = default;
QxtMailMessage &QxtMailMessage::operator=(const QxtMailMessage &other) = default;
QxtMailMessage::~QxtMailMessage() = default;

void QxtMailMessage::addRecipient(const QString &address, RecipientType type)
{
    switch (type) {
    case Cc:
        d->cc.append(address);
        break;
    case Bcc:
        d->bcc.append(address);
        break;
    default:
        // Addresses are appended as given, so order and duplicates are kept.
        d->to.append(address);
        break;
    }
}

QStringList QxtMailMessage::recipients(RecipientType type) const
{
    switch (type) {
    case Cc:
        return d->cc;
    case Bcc:
        return d->bcc;
    default:
        return d->to;
    }
}

QString QxtMailMessage::sender() const
{
    return d->sender;
}

void QxtMailMessage::setSender(const QString &sender)
{
    d->sender = sender;
}

QString QxtMailMessage::contentFile() const
{
    return d->contentFile;
}

void QxtMailMessage::setContentFile(const QString &path)
{
    d->contentFile = path;
}

QByteArray QxtMailMessage::key() const
{
    return d->key;
}

void QxtMailMessage::setKey(const QByteArray &keyHex)
{
    d->key = keyHex;
}

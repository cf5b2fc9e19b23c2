#pragma once

#include <QByteArray>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class QxtMailMessagePrivate;

// What the SMTP client is given for one message: the envelope sender, the
// recipients by kind, the prepared content file and, for a sender that lets
// the server hold it, the session key in hex. The text itself stays in the
// content file. Implicitly shared: copies are cheap, setters detach.
class QxtMailMessage
{
public:
    enum RecipientType { To = 0, Cc = 1, Bcc = 2 };

    QxtMailMessage();
    QxtMailMessage(const QxtMailMessage &other);
    QxtMailMessage &operator=(const QxtMailMessage &other);
    ~QxtMailMessage();

    // A kind other than Cc or Bcc counts as To.
    void addRecipient(const QString &address, RecipientType type = To);
    QStringList recipients(RecipientType type = To) const;

    QString sender() const;
    void setSender(const QString &sender);

    QString contentFile() const;
    void setContentFile(const QString &path);

    // The 32-byte session key as 64 lower-case hex characters, or empty.
    QByteArray key() const;
    void setKey(const QByteArray &keyHex);

private:
    QSharedDataPointer<QxtMailMessagePrivate> d;
};

/*
 * Builds the text line of a registry question out of a map of named fields. toString() picks a
 * builder by kind; the builder pulls its fields through one FieldReader, which notes forbidden
 * characters as they are read, and toString() drops the finished line if a note was made. Values
 * that may hold such characters can travel as a digest or base64 instead and bypass that check.
 * toWire() and toLogString() both start from toString(), so a refused request is empty in both
 * apart from the line end.
 */
#include "RegistryRequest.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Reads a request's fields as texts and remembers whether one of them would
// break the line: a value written as it is must not end the line early or
// add a field of its own, and an address must not add another address.
class FieldReader
{
public:
    explicit FieldReader(const QVariant &data)
        : m_map(data.toMap())
    {
    }

    bool isBroken() const { return m_broken; }

    // Returns the value even when it breaks the line; the flag stays set and toString() refuses
    // the result, so builders need no test of their own. Use it for a value that goes into the
    // line unencoded.
    QString raw(const char *name, const QString &missing = QString())
    {
        const QString value = text(name, missing);
        check(value);
        return value;
    }

    QString address(const char *name)
    {
        const QString value = raw(name);
        checkAddress(value);
        return value;
    }

    // A free text beside an address list: blanks allowed, no ";".
    QString senderText(const char *name)
    {
        const QString value = raw(name);
        if (value.contains(QLatin1Char(';')))
            m_broken = true;
        return value;
    }

    QStringList addressList(const char *name)
    {
        // A single string in the variant becomes a list of one. Each entry is checked before the
        // caller joins them with ";", which checkAddress() would refuse in the joined text.
        const QStringList values = m_map.value(QLatin1String(name)).toStringList();
        for (const QString &value : values) {
            check(value);
            checkAddress(value);
        }
        return values;
    }

    bool flag(const char *name) const { return m_map.value(QLatin1String(name)).toBool(); }

    // A value that the line carries encoded (digest, base64): no check needed.
    QString text(const char *name, const QString &missing = QString()) const
    {
        const auto it = m_map.constFind(QLatin1String(name));
        // The default stands in only for an absent field: VERSION set to an empty text goes out as
        // "VERSION=", without the default.
        return it == m_map.constEnd() ? missing : it.value().toString();
    }

    // A comma separates fields: PORT given as "25, SSL=true" would otherwise read as two of them.
    void check(const QString &value)
    {
        for (const QChar c : value) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0 || c == QLatin1Char(','))
                m_broken = true;
        }
    }

    void checkAddress(const QString &value)
    {
        for (const QChar c : value) {
            if (c.isSpace() || c == QLatin1Char(';'))
                m_broken = true;
        }
    }

private:
    QVariantMap m_map;
    bool m_broken = false;
};

// Latin-1 bytes read back as UTF-8, as the registry expects these two values.
QString latin1AsUtf8(const QString &value)
{
    // The characters U+00C3 U+00A9 give the bytes C3 A9, which decode to the single U+00E9. Plain
    // ASCII stays as it is, so what raw() found about commas and line ends still holds.
    return QString::fromUtf8(value.toLatin1());
}

QString checkRelay(FieldReader &f)
{
    const QString ip = f.raw("IP");
    const QString port = f.raw("PORT");
    if (ip.isEmpty() || port.isEmpty())
        return {};
    return QLatin1String("CHECK_RELAY: IP=") + ip + QLatin1String(", PORT=") + port;
}

QString checkCode(FieldReader &f)
{
    const QString port = f.raw("PORT");
    const QString code = f.raw("CHECKING_CODE");
    const QString externalIp = f.raw("EXTERNAL_IP");
    // EXTERNAL_IP is optional and left out when empty, while SSL is always written: PORT 2525 and
    // CHECKING_CODE abc alone give "CHECK_CODE: PORT=2525, CODE=abc, SSL=false".
    if (port.isEmpty() || code.isEmpty())
        return {};
    QString line = QLatin1String("CHECK_CODE: PORT=") + port + QLatin1String(", CODE=") + code + QLatin1String(", SSL=")
        + QLatin1String(f.flag("SSL") ? "true" : "false");
    if (!externalIp.isEmpty())
        line += QLatin1String(", IP=") + externalIp;
    return line;
}

QString sendWebmailWithUrl(FieldReader &f)
{
    const QString type = f.raw("TYPE");
    const QString sender = f.address("SENDER");
    const QString recipient = f.address("RECIPIENT");
    const QString fileName = f.raw("FILENAME");
    if (type.isEmpty() || sender.isEmpty() || recipient.isEmpty() || fileName.isEmpty())
        return {};
    QString line = QLatin1String("SEND_WEBMAIL_WITH_URL: TYPE=") + type + QLatin1String(", FROM=") + sender
        + QLatin1String(", TO=") + recipient + QLatin1String(", EMAIL_ID=") + fileName;
    const QString server = f.raw("SERVER");
    if (!server.isEmpty())
        line += QLatin1String(", SERVER=") + latin1AsUtf8(server);
    // Read with text(), since base64 can carry the commas a name may hold.
    const QString fullName = f.text("SENDER_FULL_NAME");
    if (!fullName.isEmpty())
        line += QLatin1String(", FROM_FULL_NAME=") + RegistryRequest::underscoreBase64(fullName);
    if (f.flag("REQUIRE_AUTH"))
        line += QLatin1String(", REQUIRE_AUTH=true");
    // The subject goes through raw(), so a comma in it empties the whole request. Each "=" is
    // written as "_": "a=b" is sent as "a_b".
    const QString subject = f.raw("SUBJECT");
    if (!subject.isEmpty())
        line += QLatin1String(", SUBJECT=") + QString::fromUtf8(subject.toLatin1().replace('=', '_'));
    if (f.flag("PRO_USER"))
        line += QLatin1String(", PRO_USER=true");
    const QString key = f.raw("KEY");
    if (!key.isEmpty())
        line += QLatin1String(", KEY=") + key;
    return line;
}

QString requestRelayList(FieldReader &f)
{
    const QString name = f.address("NAME");
    const QString version = f.raw("VERSION", QStringLiteral("1"));
    // Only NAME is mandatory; an absent VERSION becomes 1.
    if (name.isEmpty())
        return {};
    return QLatin1String("HOMEBRIDGE_REQUEST_RELAY_LIST: NAME=") + name + QLatin1String(", PASSWORD=")
        + RegistryRequest::passwordDigest(f.text("PASSWORD")) + QLatin1String(", VERSION=") + version;
}

QString homeBridgeFind(FieldReader &f)
{
    return QLatin1String("HOMEBRIDGE_FIND: NAME=") + f.address("NAME");
}

QString homeBridgeUpdateData(FieldReader &f)
{
    const QString name = f.address("NAME");
    const QString ip = f.raw("IP");
    const QString data = f.text("DATA");
    const QString uid = f.raw("UID");
    const QString port = f.raw("PORT");
    const QString deviceType = f.raw("DEVICE_TYPE", QStringLiteral("unknown"));
    const QString version = f.raw("VERSION", QStringLiteral("0"));
    // NAME, IP, DATA and PORT must hold something, while UID may go out empty. DATA is read with
    // text() because it is sent as base64.
    if (name.isEmpty() || ip.isEmpty() || data.isEmpty() || port.isEmpty())
        return {};
    return QLatin1String("HOMEBRIDGE_UPDATE_DATA: NAME=") + name + QLatin1String(", PASSWORD=")
        + RegistryRequest::passwordDigest(f.text("PASSWORD")) + QLatin1String(", IP=") + ip + QLatin1String(", DATA=")
        + RegistryRequest::underscoreBase64(data) + QLatin1String(", UID=") + uid + QLatin1String(", PORT=") + port
        + QLatin1String(", DEVICE_TYPE=") + deviceType + QLatin1String(", VERSION=") + version;
}

QString getDomainUserInfo(FieldReader &f)
{
    // raw() checks the address as given, checkAddress() the normalized one: blanks around either
    // part are gone by then, while a blank inside a part remains and refuses the request.
    const QString email = RegistryRequest::normalizedUserInfoAddress(f.raw("EMAIL"));
    f.checkAddress(email);
    return QLatin1String("GET_DOMAIN_USER_INFO: EMAIL=") + email;
}

QString domainInfo(FieldReader &f)
{
    const QString domain = f.raw("DOMAIN");
    if (domain.isEmpty())
        return {};
    return QLatin1String("DOMAIN_INFO: DOMAIN=") + domain;
}

QString sendBulkInvite(FieldReader &f)
{
    // FROM is the sender's text as people read it ("Jane Doe"), not an address.
    const QString from = f.senderText("FROM");
    const QString to = f.addressList("TO").join(QLatin1Char(';'));
    if (from.isEmpty() || to.isEmpty())
        return {};
    return QLatin1String("SEND_BULK_INVITE: FROM=") + from + QLatin1String(", TO=") + to;
}

QString statDevice(FieldReader &f)
{
    const QString uid = f.raw("UID");
    const QString deviceType = f.raw("DEVICE_TYPE");
    // The fields are joined by a bare "," here, where the other builders write ", "; neither value
    // is mandatory.
    return QLatin1String("STAT_DEVICE: UID=") + uid + QLatin1String(",DEVICE_TYPE=") + deviceType;
}

} // namespace

RegistryRequest::RegistryRequest(int type, const QVariant &data)
    : m_type(type)
    , m_data(data)
{
}

QString RegistryRequest::toString() const
{
    FieldReader fields(m_data);
    QString line;
    switch (m_type) {
    case CHECK_RELAY:
        line = checkRelay(fields);
        break;
    case CHECK_CODE:
        line = checkCode(fields);
        break;
    case GET_IP:
        return QStringLiteral("GET_IP");
    case SEND_WEBMAIL_WITH_URL:
        line = sendWebmailWithUrl(fields);
        break;
    case HOMEBRIDGE_REQUEST_RELAY_LIST:
        line = requestRelayList(fields);
        break;
    case HOMEBRIDGE_FIND:
        line = homeBridgeFind(fields);
        break;
    case HOMEBRIDGE_UPDATE_DATA:
        line = homeBridgeUpdateData(fields);
        break;
    case GET_DOMAIN_USER_INFO:
        line = getDomainUserInfo(fields);
        break;
    case DOMAIN_INFO:
        line = domainInfo(fields);
        break;
    case STAT_EXTMAIL_RECEIVED:
        return QStringLiteral("STAT_EXTMAIL_RECEIVED");
    case STAT_EXTMAIL_SENT:
        return QStringLiteral("STAT_EXTMAIL_SENT");
    case STAT_NMAIL_SENT:
        return QStringLiteral("STAT_NMAIL_SENT");
    case STAT_NMAIL_RECEIVED:
        return QStringLiteral("STAT_NMAIL_RECEIVED");
    case STAT_WEBMAIL_READ:
        return QStringLiteral("STAT_WEBMAIL_READ");
    case STAT_WEBMAIL_REPLIED:
        return QStringLiteral("STAT_WEBMAIL_REPLIED");
    case SEND_BULK_INVITE:
        line = sendBulkInvite(fields);
        break;
    case STAT_DEVICE:
        line = statDevice(fields);
        break;
    default:
        return {};
    }
    // The flag is complete only after the builder has read its fields, so it is asked last. One
    // broken value discards the whole line, not just its field.
    return fields.isBroken() ? QString() : line;
}

QByteArray RegistryRequest::toWire() const
{
    // A refused request still gives the two bytes CR LF, so a caller that must know of the refusal
    // has to test toString().
    return toString().toLatin1() + "\r\n";
}

QString RegistryRequest::toLogString() const
{
    return maskSecrets(toString());
}

QString RegistryRequest::passwordDigest(const QString &password)
{
    // SHA-1 gives 20 bytes, hence 28 base64 characters of which the last is padding, so the digest
    // ends in one "_".
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toLatin1(), QCryptographicHash::Sha1).toBase64().replace('=', '_'));
}

QString RegistryRequest::underscoreBase64(const QString &value)
{
    // "Jane" becomes "SmFuZQ==" and then "SmFuZQ__". Standard base64 has no "_" of its own, so the
    // swap can be undone, as RegistryReplyParser does for DATA and KEY.
    return QString::fromLatin1(value.toLatin1().toBase64().replace('=', '_'));
}

// The local part ends at the first "@" and the domain starts after the last: "A.B @x@ Host" gives
// "ab@host". Text without "@" serves as both parts, so "abc" gives "abc@abc".
QString RegistryRequest::normalizedUserInfoAddress(const QString &address)
{
    const QString lower = address.toLower();
    const int firstAt = lower.indexOf(QLatin1Char('@'));
    const int lastAt = lower.lastIndexOf(QLatin1Char('@'));
    QString local = (firstAt < 0 ? lower : lower.left(firstAt)).simplified();
    local.remove(QLatin1Char('.'));
    const QString domain = (lastAt < 0 ? lower : lower.mid(lastAt + 1)).simplified();
    return local + QLatin1Char('@') + domain;
}

QString RegistryRequest::maskSecrets(const QString &line)
{
    // A value runs up to the next comma, which works because check() and base64 keep commas out of
    // these values: "PASSWORD=abc_, VERSION=1" becomes "PASSWORD=***, VERSION=1". The word
    // boundary leaves a longer name that ends in KEY alone.
    static const QRegularExpression secret(QStringLiteral("\\b(PASSWORD|KEY)=[^,]*"));
    QString masked = line;
    masked.replace(secret, QStringLiteral("\\1=***"));
    return masked;
}

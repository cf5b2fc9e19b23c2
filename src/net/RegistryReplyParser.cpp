#include "RegistryReplyParser.h"

#include "NamedLogger.h"
#include "RegistryRequest.h"

#include <QRegularExpression>

static NamedLogger logger("NorvaneMail::RegistryReplyParser");

namespace NorvaneMail {

namespace {

// "\w" stands for any letter, digit, combining mark or "_", not ASCII only.
const QRegularExpression::PatternOptions unicodeWords = QRegularExpression::UseUnicodePropertiesOption;

struct Patterns
{
    QRegularExpression ip { QStringLiteral("IP=([0-9\\.]+)") };
    QRegularExpression port { QStringLiteral("PORT=([0-9]+)") };
    // "/" and "=" belong to base64 as much as "+" does.
    QRegularExpression data { QStringLiteral("DATA=([A-Za-z0-9_\\+/=]*)") };
    // A name is whatever stands up to the next "," on the line: people's
    // names hold brackets, "&", "/" and typographic apostrophes too.
    QRegularExpression firstName { QStringLiteral("FIRST_NAME=([^,\\r\\n]*),") };
    QRegularExpression lastName { QStringLiteral("LAST_NAME=([^,\\r\\n]*),") };
    QRegularExpression lapsed { QStringLiteral("LAPSED=([0-9]+)") };
    QRegularExpression deviceType { QStringLiteral("DEVICE_TYPE=([\\w'\\.-]+)"),
        unicodeWords | QRegularExpression::CaseInsensitiveOption };
    QRegularExpression hipaa { QStringLiteral("HIPAA=(true|false)"), QRegularExpression::CaseInsensitiveOption };
    QRegularExpression key { QStringLiteral("KEY=([A-Za-z0-9_\\+/=]*)") };

    Patterns()
    {
        for (QRegularExpression *e : { &ip, &port, &data, &firstName, &lastName, &lapsed, &deviceType, &hipaa, &key })
            e->optimize();
    }
};

const Patterns &patterns()
{
    static const Patterns instance;
    return instance;
}

// The first capture of the first match, or a null text.
QString capture(const QRegularExpression &expression, const QString &text, bool *found)
{
    const QRegularExpressionMatch match = expression.match(text);
    *found = match.hasMatch();
    return *found ? match.captured(1) : QString();
}

// A field the reply carries is never a null text, also when it is empty:
// readers tell an empty name from a missing one by that.
QString carried(const QString &value)
{
    return value.isNull() ? QString(QLatin1String("")) : value;
}

QByteArray underscoreBase64Decode(QString value)
{
    return QByteArray::fromBase64(value.replace(QLatin1Char('_'), QLatin1Char('=')).toLatin1());
}

} // namespace

QVariant RegistryReplyParser::parse(int requestType, const QString &reply)
{
    logger.debug() << reply;
    QVariantMap fields;
    if (requestType != RegistryRequest::HOMEBRIDGE_FIND)
        return fields;

    const Patterns &p = patterns();
    bool found = false;
    QString value = capture(p.ip, reply, &found);
    if (found)
        fields.insert(QStringLiteral("IP"), value);
    value = capture(p.port, reply, &found);
    if (found) {
        bool ok = false;
        const uint port = value.toUInt(&ok);
        fields.insert(QStringLiteral("PORT"), ok ? port : 0u);
    }
    value = capture(p.data, reply, &found);
    if (found)
        fields.insert(QStringLiteral("DATA"), underscoreBase64Decode(value));
    value = capture(p.firstName, reply, &found);
    if (found)
        fields.insert(QStringLiteral("FIRST_NAME"), carried(value));
    value = capture(p.lastName, reply, &found);
    if (found)
        fields.insert(QStringLiteral("LAST_NAME"), carried(value));
    value = capture(p.lapsed, reply, &found);
    if (found) {
        bool ok = false;
        const int lapsed = value.toInt(&ok);
        fields.insert(QStringLiteral("LAPSED"), ok ? lapsed : 0);
    }
    value = capture(p.deviceType, reply, &found);
    if (found)
        fields.insert(QStringLiteral("DEVICE_TYPE"), value.simplified().toLower());
    value = capture(p.hipaa, reply, &found);
    if (found)
        fields.insert(QStringLiteral("HIPAA"), value.toLower());
    return fields;
}

QByteArray RegistryReplyParser::parseKey(const QString &reply)
{
    if (reply.isEmpty())
        return QByteArray();
    bool found = false;
    const QString value = capture(patterns().key, reply, &found);
    return found ? underscoreBase64Decode(value) : QByteArray();
}

} // namespace NorvaneMail

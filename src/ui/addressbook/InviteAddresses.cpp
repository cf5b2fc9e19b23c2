/*
 * Checks and cleans address text for the invitation wizard. The checks share the pattern from
 * Utils and differ in whether it must cover the whole text or may occur inside it.
 */
#include "InviteAddresses.h"

#include "Utils.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace {

// Unanchored, for finding an address within longer text. Like the two expressions below, it is
// built on first use and then reused.
const QRegularExpression &addressExpression()
{
    static const QRegularExpression expression(Utils::emailAddressPattern());
    return expression;
}

const QRegularExpression &wholeAddressExpression()
{
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(Utils::emailAddressPattern()));
    return expression;
}

const QRegularExpression &wholeNamedAddressExpression()
{
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[^\"]*|\"[^\"]*\")\\s<(?:%1)>").arg(Utils::emailAddressPattern())));
    return expression;
}

} // namespace

namespace InviteAddresses {

bool isServiceDomainAddress(const QString &address)
{
    return address.endsWith(Utils::mailDomain(), Qt::CaseSensitive);
}

bool isAddress(const QString &text)
{
    return wholeAddressExpression().match(text).hasMatch();
}

bool isNamedAddress(const QString &text)
{
    return wholeNamedAddressExpression().match(text).hasMatch();
}

bool containsAddress(const QString &text)
{
    return addressExpression().match(text).hasMatch();
}

QString senderValue(const QString &senderText)
{
    const QByteArray bytes = senderText.toUtf8();
    // "Zoé, Ltd" becomes "ZoÃ© Ltd": the two UTF-8 bytes of "é" turn into two characters, and the
    // comma is removed below.
    QString value = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForName("ISO-8859-1"))->toUnicode(bytes);
    static const QRegularExpression lineBreakers(QStringLiteral("[\\r\\n\\x{0000},;]"));
    value.remove(lineBreakers);
    return value;
}

} // namespace InviteAddresses

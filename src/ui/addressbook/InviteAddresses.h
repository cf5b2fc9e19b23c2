#pragma once

#include <QString>

// The address rules of the invitation wizard.
namespace InviteAddresses {

// True when the text ends with the service's own mail domain (compared
// case-sensitively; the text before it is not examined). Such addresses are
// never offered or sent for invitation.
bool isServiceDomainAddress(const QString &address);

// True when the whole text is one address by the address pattern.
bool isAddress(const QString &text);

// True when the whole text is a display part (any text without a double
// quote, or one text in double quotes), one white-space character and an
// address in angle brackets.
bool isNamedAddress(const QString &text);

// True when an address by the address pattern occurs anywhere in the text.
bool containsAddress(const QString &text);

// The FROM value of the invitation requests: the sender text's UTF-8 bytes
// taken one byte per character (a text starting with a byte-order mark is
// decoded in the encoding it names), without the characters that would end
// the request line or start another field or recipient (CR, LF, NUL, ","
// and ";").
QString senderValue(const QString &senderText);

} // namespace InviteAddresses

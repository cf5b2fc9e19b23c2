#pragma once

// More of Utils (implemented in Utils.cpp) for the composer's send path,
// which tells recipients apart on a worker thread.

#include <QString>

namespace Utils {

// The first half of isNorvaneAccount: the address (or bare domain) lies in
// the service's mail domain or a sub-domain of it. Asks nobody.
bool isServiceDomainAddress(const QString &address);
// True when an account-type resolver is installed (an answer 0 then means
// that the question failed).
bool hasAccountTypeResolver();
// A new Message-ID in the given mail domain (the service's when empty).
QString generateMessageId(const QString &domain);
// A new Message-ID in the domain of the sender's address ("Name <a@b>" or
// a bare address); in the service's domain when it has none.
QString generateMessageIdFor(const QString &sender);

} // namespace Utils

#pragma once

#include <QString>

// Shared helpers: per-user folders, identifiers, address helpers, SQL text.
namespace Utils {

// The service's domains, in one place.
QString mailDomain();       // the service's mail domain
QString homeServerDomain(); // the domain of the users' home servers
QString publicProviderDomain(); // the public provider that ignores dots in local parts

// Per-user folders under the generic data location + "NorvaneMailClient".
// Each returns a path ending in "/" and creates what it names.
QString baseDir();
QString configDir();
QString dataDir();
QString keysDir();
QString logsDir();
QString dictionariesDir();
QString filesDir();
QString filesMigrationDir();
QString filesMigrationPrefix();
QString profileDataDir(int accountId);
void createProfileDataDir(int accountId);
QString filesDirFilePath(const QString &relativePath);
QString newStorageFilePath();
bool createDirectory(const QString &parent, const QString &name);

QString newUuid();
QString generateMessageId();
QString platformName();

QString formatAddress(const QString &email, const QString &firstName, const QString &lastName);
QString extractEmailAddress(const QString &text);
QString extractDisplayName(const QString &text);
QString normalizeAddress(const QString &address);
bool isNorvaneAccount(const QString &address);

QString escapeLikePattern(const QString &text);
void setOk(bool *ok, bool value);

double zoomFactor();

} // namespace Utils

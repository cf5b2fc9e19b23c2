#pragma once

#include <QString>

// Shared helpers: per-user folders, identifiers, address helpers, SQL text.
namespace Utils {

// The service's domains, in one place.
QString mailDomain(); // the service's mail domain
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
// A name for a new stored file, for a caller that creates it with
// QIODevice::NewOnly (which fails when the name is taken): its folder is made
// and looked at once per process, not per file. When the file cannot be
// created, call forgetStorageFolders() and ask for a name again: the folder
// may have been removed meanwhile.
QString newStorageFileName();
void forgetStorageFolders();
bool createDirectory(const QString &parent, const QString &name);

QString newUuid();
QString generateMessageId();
QString platformName();

QString formatAddress(const QString &email, const QString &firstName, const QString &lastName);
QString extractEmailAddress(const QString &text);
// The address pattern (unanchored, case-sensitive) that every e-mail field is
// checked with: a field is valid when its whole text matches.
QString emailAddressPattern();
QString extractDisplayName(const QString &text);
QString normalizeAddress(const QString &address);
// True for an address of the service's mail domain (or a sub-domain of it,
// any letter case), for that domain itself or a sub-domain given bare, and
// for an address the registry knows with a "pro" HomeBridge (account type 4
// or 5).
bool isNorvaneAccount(const QString &address);
// True when the account type is 5 (registered "pro" with the HIPAA flag).
bool isSentrelAccount(const QString &address);
// True for an address "@" + the service's mail domain (any letter case) whose
// account type is 3; the registry is asked only when the ending matches.
bool isMobileServerAccount(const QString &address);

// The account type (0..5) of an address. Registered addresses (3, 4, 5) are
// remembered for the life of the process; 0 (not classified), 1 and 2 are
// asked again on every call. The question goes to the resolver that start-up
// installs (the registry client); without one the answer is 0.
int accountType(const QString &address);
// Drops one address from the remembered answers (account removal).
void forgetAccountType(const QString &address);
// The registry question behind accountType(); may be called on any thread and
// may block it. Null uninstalls.
using AccountTypeResolver = int (*)(const QString &address);
void setAccountTypeResolver(AccountTypeResolver resolver);

// The text for a LIKE pattern with the escape character "\": "\", "_" and
// "%" each get a backslash in front, so that all three match themselves.
QString escapeLikePattern(const QString &text);
void setOk(bool *ok, bool value);

double zoomFactor();

} // namespace Utils

#include "Utils.h"
#include "ServiceAddress.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "ServiceConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>

static NamedLogger logger("Utils");

namespace {

// Built on each call, so it is usable from other files' static constructors.
QString basePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/NorvaneMailClient");
}

// Makes the folder with its parents when missing, its owner's alone; whether
// it is there. One stat when it is in place, which is nearly always: the
// getters run for every stored file, and a folder removed while the client
// runs is still made again on the next call.
bool ensureFolder(const QString &path)
{
    return QFileInfo(path).isDir() || FileUtils::makeOwnerOnlyFolder(path);
}

// The folder of the stored files whose names start with this uuid.
QString storageFolderOf(const QString &uuid)
{
    return basePath() + QLatin1String("/data/files/") + uuid.at(0) + QLatin1Char('/') + uuid.at(1) + QLatin1Char('/');
}

// Creates base and base/name when missing; returns "base/name/". The name
// may hold more than one level ("data/files").
QString folderIn(const QString &base, const QString &name)
{
    const QString path = base + QLatin1Char('/') + name + QLatin1Char('/');
    ensureFolder(path);
    return path;
}

const QRegularExpression &addressExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
                       "@"
                       "(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"));
    return expression;
}

// The account types of registered addresses, shared by the GUI, sending and
// background threads.
QMutex s_accountTypesMutex;
QHash<QString, int> s_accountTypes;
std::atomic<Utils::AccountTypeResolver> s_accountTypeResolver { nullptr };

} // namespace

namespace Utils {

QString mailDomain()
{
    return QLatin1String(ServiceConstants::kMailDomain);
}

QString homeServerDomain()
{
    return QLatin1String(ServiceConstants::kHomeServerDomain);
}

QString publicProviderDomain()
{
    return QLatin1String(ServiceConstants::kPublicProviderDomain);
}

QString baseDir()
{
    const QString base = basePath() + QLatin1Char('/');
    ensureFolder(base);
    return base;
}

QString configDir()
{
    return folderIn(basePath(), QStringLiteral("config"));
}

QString dataDir()
{
    return folderIn(basePath(), QStringLiteral("data"));
}

QString keysDir()
{
    return folderIn(basePath(), QStringLiteral("keys"));
}

QString logsDir()
{
    return folderIn(basePath(), QStringLiteral("logs"));
}

QString dictionariesDir()
{
    return folderIn(basePath(), QStringLiteral("dics"));
}

QString filesDir()
{
    return folderIn(basePath(), QStringLiteral("data/files"));
}

QString filesMigrationDir()
{
    return folderIn(basePath(), QLatin1String("data/") + filesMigrationPrefix());
}

QString filesMigrationPrefix()
{
    return QStringLiteral("files_");
}

QString profileDataDir(int accountId)
{
    // The path only: the account's folder is made by createProfileDataDir.
    return QStringLiteral("%1/data/%2/").arg(basePath()).arg(accountId);
}

void createProfileDataDir(int accountId)
{
    createDirectory(dataDir(), QString::number(accountId));
}

QString filesDirFilePath(const QString &relativePath)
{
    return filesDir() + relativePath;
}

QString newStorageFilePath()
{
    // Only the innermost folder is looked at: making it makes the ones above it.
    for (;;) {
        const QString uuid = newUuid();
        const QString folder = storageFolderOf(uuid);
        ensureFolder(folder);
        const QString path = QFileInfo(folder + uuid).absoluteFilePath();
        if (!QFileInfo::exists(path))
            return path;
    }
}

namespace {
QMutex s_storageFoldersMutex;
QSet<QString> s_storageFolders; // the folders of stored files known to exist
} // namespace

QString newStorageFileName()
{
    const QString uuid = newUuid();
    const QString folder = storageFolderOf(uuid);
    {
        QMutexLocker lock(&s_storageFoldersMutex);
        if (s_storageFolders.contains(folder))
            return folder + uuid;
    }
    if (ensureFolder(folder)) {
        QMutexLocker lock(&s_storageFoldersMutex);
        s_storageFolders.insert(folder);
    }
    return QFileInfo(folder + uuid).absoluteFilePath();
}

void forgetStorageFolders()
{
    QMutexLocker lock(&s_storageFoldersMutex);
    s_storageFolders.clear();
}

bool createDirectory(const QString &parent, const QString &name)
{
    QDir dir(parent);
    if (!dir.exists()) {
        logger.error() << "Dir does not exists:" << parent;
        return false;
    }
    if (dir.exists(name))
        return true;
    if (FileUtils::makeOwnerOnlyFolder(dir.filePath(name))) {
        logger.debug() << "Directory" << name << "created in" << parent;
        return true;
    }
    logger.error() << "Failed to create directory:" << name << "in" << parent;
    return false;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString generateMessageId()
{
    return generateMessageId(QString());
}

QString generateMessageId(const QString &domain)
{
    return newUuid() + QLatin1Char('@') + (domain.isEmpty() ? mailDomain() : domain);
}

QString generateMessageIdFor(const QString &sender)
{
    const QString address = extractEmailAddress(sender);
    const int at = address.lastIndexOf(QLatin1Char('@'));
    return generateMessageId(at < 0 ? QString() : address.mid(at + 1).toLower());
}

QString platformName()
{
    return QStringLiteral("linux");
}

QString formatAddress(const QString &email, const QString &firstName, const QString &lastName)
{
    if (firstName.isEmpty() && lastName.isEmpty())
        return email;
    return QStringLiteral("%1 %2<%3>").arg(firstName, lastName, email);
}

QString extractEmailAddress(const QString &text)
{
    return addressExpression().match(text).captured(0);
}

QString emailAddressPattern()
{
    return addressExpression().pattern();
}

QString extractDisplayName(const QString &text)
{
    QString rest = text;
    rest.remove(addressExpression());
    static const QRegularExpression beforeLastAngle(QStringLiteral(".*(?=<)"));
    const QRegularExpressionMatch match = beforeLastAngle.match(rest);
    if (!match.hasMatch())
        return QString();
    return match.captured(0).simplified();
}

QString normalizeAddress(const QString &address)
{
    const QString mail = mailDomain();
    const QString home = homeServerDomain();
    const bool listed = address.endsWith(QLatin1Char('@') + mail) || address.endsWith(QLatin1Char('.') + mail)
        || address.endsWith(QLatin1Char('@') + home) || address.endsWith(QLatin1Char('.') + home)
        || address.endsWith(QLatin1Char('@') + publicProviderDomain());
    if (!listed)
        return address;
    const QStringList parts = address.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return address; // nothing before the "@": there is no local part to normalise
    QString local = parts.at(0);
    local.remove(QLatin1Char('.'));
    return QStringLiteral("%1@%2").arg(local, parts.at(1));
}

bool isNorvaneAccount(const QString &address)
{
    // The ending must be a whole domain label: "@domain" or ".domain" (a
    // sub-domain), compared without regard to case, so "x@othernorvanemail.com"
    // is not the service's. A bare domain (the domain part of an address) is
    // the service's when it is the domain itself. Other addresses are the
    // service's when the registry knows them with a "pro" home server.
    if (isServiceDomainAddress(address))
        return true;
    const int type = accountType(address);
    return type == 4 || type == 5;
}

bool isServiceDomainAddress(const QString &address)
{
    const QString domain = mailDomain();
    return address.compare(domain, Qt::CaseInsensitive) == 0
        || address.endsWith(QLatin1Char('@') + domain, Qt::CaseInsensitive)
        || address.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

bool isSentrelAccount(const QString &address)
{
    return accountType(address) == 5;
}

bool isMobileServerAccount(const QString &address)
{
    // The same letter-case rule as isNorvaneAccount, so that one address is
    // not the service's for one test and foreign for the other.
    return address.endsWith(QLatin1Char('@') + mailDomain(), Qt::CaseInsensitive) && accountType(address) == 3;
}

int accountType(const QString &address)
{
    {
        QMutexLocker locker(&s_accountTypesMutex);
        const auto it = s_accountTypes.constFind(address);
        if (it != s_accountTypes.constEnd())
            return it.value();
    }
    const AccountTypeResolver resolver = s_accountTypeResolver.load();
    const int type = resolver ? resolver(address) : 0;
    // Only the registry's "registered" answers last: a failure, an unknown
    // service address and a foreign one are asked again next time.
    if (type >= 3 && type <= 5) {
        QMutexLocker locker(&s_accountTypesMutex);
        s_accountTypes.insert(address, type);
    }
    return type;
}

void forgetAccountType(const QString &address)
{
    QMutexLocker locker(&s_accountTypesMutex);
    s_accountTypes.remove(address);
}

void setAccountTypeResolver(AccountTypeResolver resolver)
{
    s_accountTypeResolver.store(resolver);
}

bool hasAccountTypeResolver()
{
    return s_accountTypeResolver.load() != nullptr;
}

QString escapeLikePattern(const QString &text)
{
    // The backslash first: left alone it would make the next character
    // literal and a trailing one would match nothing.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    return escaped;
}

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

double zoomFactor()
{
    const QScreen *screen
        = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    const double factor = dpi / 96.0;
    logger.debug() << "Screen DPI:" << dpi << "zoom factor:" << factor;
    return factor;
}

} // namespace Utils

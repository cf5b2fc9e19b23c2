#include "PasswordHolder.h"

#include "CryptFileDevice.h"
#include "CryptoHelpers_p.h"
#include "FileUtils.h"
#include "NamedLogger.h"
#include "SettingsProvider.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

#include <openssl/crypto.h>

static NamedLogger logger("PasswordHolder");

namespace {

const char Separator = '\x01';

// Writes the checker under a name of its own beside "checker" and renames it
// over "checker" only once it is complete and on disk: whatever happens on
// the way, "checker" is either the old file or the new one, never a part.
bool writeChecker(const QByteArray &password, const QByteArray &salt, const QByteArray &content)
{
    const QString target = PasswordHolder::checkerPath();
    const QString temp = target + QStringLiteral(".new");
    if (QFileInfo(temp).exists() || QFileInfo(temp).isSymLink())
        QFile::remove(temp);
    bool ok = false;
    {
        CryptFileDevice checker(temp, password, salt);
        if (!checker.open(QIODevice::WriteOnly)) {
            logger.error() << "Cannot write the checker file" << checker.errorString();
            return false;
        }
        ok = checker.write(content) == content.size() && checker.flush();
        checker.close();
    }
    // Once renamed, the new checker is the one in place, also when its
    // folder could not be synced after (logged).
    bool renamed = false;
    if (ok)
        FileUtils::replaceDurably(temp, target, &renamed);
    if (!renamed) {
        logger.error() << "Cannot put the new checker file in place";
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace

PasswordHolder *PasswordHolder::instance()
{
    static PasswordHolder holder;
    return &holder;
}

PasswordHolder::PasswordHolder() = default;

void PasswordHolder::setPassword(const QByteArray &password)
{
    m_currentPassword = password;
    m_currentSalt = deriveSalt(password);
}

void PasswordHolder::beginPasswordChange()
{
    m_changeInProgress = true;
    m_previousPassword = m_currentPassword;
    m_previousSalt = m_currentSalt;
    m_currentPassword.clear();
    m_currentSalt.clear();
}

void PasswordHolder::setPreviousPassword(const QByteArray &password)
{
    m_previousPassword = password;
    m_previousSalt = deriveSalt(password);
}

QByteArray PasswordHolder::password() const
{
    return m_changeInProgress ? m_previousPassword : m_currentPassword;
}

QByteArray PasswordHolder::salt() const
{
    return m_changeInProgress ? m_previousSalt : m_currentSalt;
}

bool PasswordHolder::checkPassword(const QByteArray &candidate) const
{
    // An empty password would open the checker as a plain file and so prove nothing.
    if (candidate.isEmpty())
        return false;
    // A checker without its header (emptied or cut short) opens without any
    // digest to compare, so it cannot prove a password either.
    if (QFileInfo(checkerPath()).size() < CryptFileDevice::HeaderSize)
        return false;
    CryptFileDevice checker(checkerPath(), candidate, QByteArray());
    const bool ok = checker.open(QIODevice::ReadOnly);
    checker.close();
    return ok;
}

bool PasswordHolder::isCurrentPassword(const QByteArray &candidate) const
{
    return !candidate.isEmpty() && candidate.size() == m_currentPassword.size()
        && CRYPTO_memcmp(candidate.constData(), m_currentPassword.constData(), size_t(candidate.size())) == 0;
}

bool PasswordHolder::initPasswordChecker(const QByteArray &password) const
{
    return writeChecker(password, QByteArray(), QByteArray());
}

bool PasswordHolder::createPasswordChecker()
{
    QByteArray password;
    QByteArray salt;
    if (!protectedFormKey(&password, &salt))
        return false;
    CryptFileDevice checker(checkerPath(), password, salt);
    // A checker that is there already must belong to the same key.
    if (checker.exists()) {
        if (!checker.open(QIODevice::ReadOnly)) {
            logger.error() << "The checker file belongs to another password";
            return false;
        }
        checker.close();
    }
    qDebug("createPasswordChecker");
    return writeChecker(password, salt, m_previousPassword);
}

bool PasswordHolder::loadPreviousPassword()
{
    QByteArray password;
    QByteArray salt;
    if (!protectedFormKey(&password, &salt))
        return false;
    CryptFileDevice checker(checkerPath(), password, salt);
    if (!checker.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = checker.readAll();
    checker.close();
    if (!content.isEmpty())
        setPreviousPassword(content);
    return true;
}

bool PasswordHolder::savePasswordToDisk()
{
    QByteArray password;
    QByteArray salt;
    if (!checkerDefaults(&password, &salt))
        return false;
    QByteArray content = m_currentPassword;
    content.append(Separator);
    content.append(m_previousPassword);
    const bool ok = writeChecker(password, salt, content);
    CryptoHelpers::wipe(content);
    return ok;
}

bool PasswordHolder::loadSavedPassword()
{
    QByteArray password;
    QByteArray salt;
    if (!checkerDefaults(&password, &salt))
        return false;
    // A checker that the defaults cannot open is left as it is: it may still
    // prove a typed password.
    CryptFileDevice checker(checkerPath(), password, salt);
    if (!checker.open(QIODevice::ReadOnly))
        return false;
    QByteArray content = checker.readAll();
    checker.close();
    const QList<QByteArray> parts = content.split(Separator);
    CryptoHelpers::wipe(content);
    if (!parts.isEmpty() && !parts.first().isEmpty())
        setPassword(parts.first());
    // The previous password stays loaded for the re-keying, which clears the
    // pending change once it has finished.
    if (parts.size() == 2) {
        if (!parts.at(1).isEmpty())
            setPreviousPassword(parts.at(1));
    }
    return true;
}

bool PasswordHolder::dropPreviousPassword()
{
    // Every file is under the current key now.
    m_changeInProgress = false;
    CryptoHelpers::wipe(m_previousPassword);
    m_previousSalt.clear();
    if (!QFileInfo(checkerPath()).isFile())
        return true;

    auto readChecker = [](const QByteArray &password, const QByteArray &salt, QByteArray *content) {
        CryptFileDevice checker(checkerPath(), password, salt);
        if (!checker.open(QIODevice::ReadOnly))
            return false;
        *content = checker.readAll();
        checker.close();
        return true;
    };
    QByteArray content;
    // The protected form: keyed with the password, or with the defaults when there is none.
    if (!m_currentPassword.isEmpty() && readChecker(m_currentPassword, QByteArray(), &content)) {
        const bool holdsPrevious = !content.isEmpty();
        CryptoHelpers::wipe(content);
        return !holdsPrevious || writeChecker(m_currentPassword, QByteArray(), QByteArray());
    }
    QByteArray password;
    QByteArray salt;
    if (!checkerDefaults(&password, &salt) || !readChecker(password, salt, &content))
        return true; // nothing this holder can read, so nothing it could drop
    if (!content.contains(Separator)) {
        // No password: the protected form under the defaults.
        const bool holdsPrevious = !content.isEmpty();
        CryptoHelpers::wipe(content);
        return !m_currentPassword.isEmpty() || !holdsPrevious || writeChecker(password, salt, QByteArray());
    }
    const QList<QByteArray> parts = content.split(Separator);
    CryptoHelpers::wipe(content);
    // The saved form: the password, the separator and the previous one; it
    // is rewritten only by a holder that has that password.
    if (m_currentPassword.isEmpty() || parts.size() != 2 || parts.first() != m_currentPassword || parts.at(1).isEmpty())
        return true;
    QByteArray saved = m_currentPassword;
    saved.append(Separator);
    const bool ok = writeChecker(password, salt, saved);
    CryptoHelpers::wipe(saved);
    return ok;
}

QByteArray PasswordHolder::deriveSalt(const QByteArray &password)
{
    if (password.isEmpty())
        return QByteArray();
    return CryptoHelpers::keccak256(password).left(8);
}

QString PasswordHolder::checkerPath()
{
    return Utils::configDir() + QStringLiteral("checker");
}

namespace {

const QString kPasswordChangedKey = QStringLiteral("password_changed");

QString userSettingsPath()
{
    return FileUtils::ownerOnlyFile(Utils::configDir() + QStringLiteral("settings.ini"));
}

} // namespace

bool PasswordHolder::isPasswordChangePending()
{
    QSettings settings(userSettingsPath(), QSettings::IniFormat);
    return settings.value(kPasswordChangedKey, false).toBool();
}

bool PasswordHolder::clearPasswordChangePending()
{
    QSettings settings(userSettingsPath(), QSettings::IniFormat);
    if (!settings.value(kPasswordChangedKey, false).toBool())
        return true;
    settings.setValue(kPasswordChangedKey, false);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        logger.error() << "Cannot clear the pending password change in" << userSettingsPath();
        return false;
    }
    return true;
}

bool PasswordHolder::checkerDefaults(QByteArray *password, QByteArray *salt) const
{
    // The checker's default key comes from the installation's config.cfg. Without
    // it the checker would be written as a plain file, so nothing is written then.
    SettingsProvider *settings = SettingsProvider::instance();
    if (settings) {
        *password = settings->value(QStringLiteral("Checker"), QStringLiteral("default_password")).toString().toUtf8();
        *salt = settings->value(QStringLiteral("Checker"), QStringLiteral("default_salt")).toString().toUtf8();
    }
    if (!settings || password->isEmpty()) {
        logger.error() << "No default checker key in config.cfg, group Checker";
        return false;
    }
    return true;
}

bool PasswordHolder::protectedFormKey(QByteArray *password, QByteArray *salt) const
{
    if (m_currentPassword.isEmpty())
        return checkerDefaults(password, salt);
    *password = m_currentPassword;
    salt->clear();
    return true;
}

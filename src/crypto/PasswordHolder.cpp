#include "PasswordHolder.h"

#include "CryptFileDevice.h"
#include "CryptoHelpers_p.h"
#include "NamedLogger.h"
#include "SettingsProvider.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

static NamedLogger logger("PasswordHolder");

namespace {

const char Separator = '\x01';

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

bool PasswordHolder::initPasswordChecker(const QByteArray &password) const
{
    CryptFileDevice checker(checkerPath(), password, QByteArray());
    const bool ok = checker.open(QIODevice::WriteOnly);
    checker.close();
    return ok;
}

bool PasswordHolder::createPasswordChecker()
{
    QByteArray password;
    QByteArray salt;
    if (!protectedFormKey(&password, &salt))
        return false;
    CryptFileDevice checker(checkerPath(), password, salt);
    // A checker that is there already must belong to the same key; it is then
    // written anew, so that no part of an older, longer content survives.
    if (checker.exists()) {
        if (!checker.open(QIODevice::ReadOnly)) {
            logger.error() << "The checker file belongs to another password";
            return false;
        }
        checker.close();
    }
    if (!checker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logger.error() << "Cannot write the checker file" << checker.errorString();
        return false;
    }
    const bool ok = checker.write(m_previousPassword) == m_previousPassword.size() && checker.flush();
    checker.close();
    qDebug("createPasswordChecker");
    return ok;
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
    if (!content.isEmpty()) {
        m_previousPassword = content;
        m_previousSalt = deriveSalt(content);
    }
    return true;
}

bool PasswordHolder::savePasswordToDisk()
{
    QByteArray password;
    QByteArray salt;
    if (!checkerDefaults(&password, &salt))
        return false;
    QFile::remove(checkerPath());
    CryptFileDevice checker(checkerPath(), password, salt);
    if (!checker.open(QIODevice::WriteOnly)) {
        logger.error() << "Cannot write the checker file" << checker.errorString();
        return false;
    }
    QByteArray content = m_currentPassword;
    content.append(Separator);
    content.append(m_previousPassword);
    const bool ok = checker.write(content) == content.size() && checker.flush();
    CryptoHelpers::wipe(content);
    checker.close();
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
    if (parts.size() == 2) {
        QSettings settings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
        if (settings.value(QStringLiteral("password_changed")).toBool())
            settings.setValue(QStringLiteral("password_changed"), false);
        if (!parts.at(1).isEmpty()) {
            m_previousPassword = parts.at(1);
            m_previousSalt = deriveSalt(m_previousPassword);
        }
    }
    return true;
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

/*
 * Reads config.cfg through QSettings and serves its values to the whole process. setConfigDir()
 * has to come first; instance() then creates the one shared provider, whose constructor loads the
 * file and picks up the registry server. Later reads go through value(), and m_mutex guards the
 * QSettings object they share.
 */
#include "SettingsProvider.h"

#include "NamedLogger.h"
#include "ServiceConstants.h"

#include <QMutexLocker>
#include <QSettings>

#include <atomic>

static NamedLogger logger("SettingsProvider");

QString SettingsProvider::s_configDir;

namespace {
std::atomic<SettingsProvider *> s_instance { nullptr };
QMutex s_instanceMutex;
} // namespace

void SettingsProvider::setConfigDir(const QString &dir)
{
    logger.debug() << "Config dir:" << dir;
    QMutexLocker locker(&s_instanceMutex);
    s_configDir = dir;
}

SettingsProvider *SettingsProvider::instance()
{
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the finished object.
    SettingsProvider *provider = s_instance.load(std::memory_order_acquire);
    if (provider)
        return provider;
    QMutexLocker locker(&s_instanceMutex);
    provider = s_instance.load(std::memory_order_relaxed);
    // Without a folder null is returned but not remembered, so a call after setConfigDir() can
    // still succeed. The constructor runs under s_instanceMutex and must not call instance() or
    // setConfigDir().
    if (!provider && !s_configDir.isEmpty()) {
        provider = new SettingsProvider(s_configDir);
        s_instance.store(provider, std::memory_order_release);
    }
    return provider;
}

SettingsProvider::SettingsProvider(const QString &configDir)
    : m_configDir(configDir)
    , m_registryHost(QLatin1String(ServiceConstants::kRegistryHost))
    , m_registryPort(ServiceConstants::kRegistryPort)
{
    // The defaults must be in place before this call, which leaves them alone unless the file has
    // all three registry keys.
    reload();
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
SettingsProvider::~SettingsProvider() = default;

void SettingsProvider::reload()
{
    {
        // The inner block releases m_mutex before readRegistrySettings() locks it again; the mutex
        // is not recursive, so holding it would deadlock.
        QMutexLocker locker(&m_mutex);
        m_settings = std::make_unique<QSettings>(m_configDir + QLatin1String("/config.cfg"), QSettings::IniFormat);
        m_configPath = m_configDir + QLatin1Char('/');
    }
    readRegistrySettings();
}

void SettingsProvider::readRegistrySettings()
{
    QMutexLocker locker(&m_mutex);
    m_settings->beginGroup(QStringLiteral("Main"));
    const QString certKey = QStringLiteral("registry_cert_file");
    const QString portKey = QStringLiteral("registry_port");
    const QString hostKey = QStringLiteral("registry_host");
    if (m_settings->contains(certKey) && m_settings->contains(portKey) && m_settings->contains(hostKey)
        && !m_settings->value(certKey).isNull() && !m_settings->value(hostKey).isNull()
        && !m_settings->value(portKey).isNull()) {
        m_registryHost = m_settings->value(hostKey).toString();
        m_registryPort = quint16(m_settings->value(portKey).toUInt()); // low 16 bits: 70000 -> 4464
        m_registryCertFile = m_settings->value(certKey).toString();
        logger.debug(this) << "Reading registry settings from config file" << m_registryHost << m_registryCertFile
                           << m_registryPort;
    } else {
        logger.debug(this) << "There is no registry settings in config file using default" << m_registryHost
                           << m_registryCertFile << m_registryPort;
    }
    m_settings->endGroup();
}

QVariant SettingsProvider::value(const QString &group, const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&m_mutex);
    // beginGroup() changes the state of the shared QSettings object, so even this const read needs
    // the lock until endGroup().
    m_settings->beginGroup(group);
    const QVariant result = m_settings->value(key, defaultValue);
    m_settings->endGroup();
    return result;
}

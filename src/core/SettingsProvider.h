#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// Reader of config.cfg, the installation's INI file. Group "Main" may point the
// client at another registry server; its three keys count only together.
// Other groups are read through value().
class SettingsProvider
{
public:
    // Folder of config.cfg; must be set before the first instance() call.
    static void setConfigDir(const QString &dir);
    // The process-wide provider, created on first use; null while no folder is set.
    static SettingsProvider *instance();

    // A provider on dir/config.cfg (instance() makes one on the set folder).
    explicit SettingsProvider(const QString &configDir);
    ~SettingsProvider();

    QString registryHost() const { return m_registryHost; }
    quint16 registryPort() const { return m_registryPort; }
    QString registryCertFile() const { return m_registryCertFile; }

    // Any other key of config.cfg, defaultValue when it is absent.
    QVariant value(const QString &group, const QString &key, const QVariant &defaultValue = QVariant()) const;

    void reload();
    void readRegistrySettings();

private:
    static QString s_configDir;

    QString m_configDir;
    QString m_configPath;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QString m_registryHost;
    QString m_registryCertFile;
    quint16 m_registryPort;
};

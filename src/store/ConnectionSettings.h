/*
 * Holds the values needed to reach and log in to one server. Each record covers one direction, so
 * an account that both receives and sends needs two, linked by the same profileId. Nothing here
 * checks that the values fit together.
 */
#pragma once

#include "DbEntity.h"

#include <QMetaType>
#include <QString>

// One direction of an account's server settings (table connection_settings).
// protocol: 0 SMTP, 1 POP3; connectionType: 0 none, 1 SSL/TLS from the start, 2 STARTTLS.
class ConnectionSettings : public DbEntity
{
public:
    // Stored as int through setDirection, which accepts any number.
    enum Direction { Incoming = 0, Outgoing = 1 };

    ConnectionSettings();
    ConnectionSettings(int id, int profileId, int protocol, int direction, const QString &host, int port,
        const QString &username, const QString &password, int connectionType);

    int profileId() const { return m_profileId; }
    void setProfileId(int profileId) { m_profileId = profileId; }
    int protocol() const { return m_protocol; }
    void setProtocol(int protocol) { m_protocol = protocol; }
    int direction() const { return m_direction; }
    void setDirection(int direction) { m_direction = direction; }
    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString username() const { return m_username; }
    void setUsername(const QString &username) { m_username = username; }
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    int connectionType() const { return m_connectionType; }
    void setConnectionType(int connectionType) { m_connectionType = connectionType; }

private:
    int m_profileId = 0;
    int m_protocol = 0;
    int m_direction = 0;
    QString m_host;
    // No port is derived from protocol or connectionType; it stays 0 until set.
    int m_port = 0;
    QString m_username;
    QString m_password;
    // 0 means no encryption, so a record that needs TLS must set this explicitly.
    int m_connectionType = 0;
};

// Lets a Direction travel in a QVariant; the macro has to stand outside the class, after the enum
// is complete.
Q_DECLARE_METATYPE(ConnectionSettings::Direction)

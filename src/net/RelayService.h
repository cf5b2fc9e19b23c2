#pragma once

#include <QByteArray>
#include <QObject>

namespace Relay {

class Channel;

// Something that can take a new connection into a session: the channel is
// joined with the service named by the cookie.
class Service : public QObject
{
    Q_OBJECT
public:
    explicit Service(QObject *parent = nullptr);
    ~Service() override;

public slots:
    virtual void handleConnection(qulonglong session, QByteArray cookie, Relay::Channel *channel) = 0;
};

} // namespace Relay

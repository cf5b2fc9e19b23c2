#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;

// Asks a what-is-my-address page for this machine's external IPv4 address
// over plain HTTP. The page is [Main] external_ip_url of config.cfg, else the
// service's own one on port 8245.
//
// Every request ends with done() (a second done() comes first when it
// failed) and then externalIpResult() with the first dotted IPv4 address of
// the page, or "" when there is none or the request failed. There is no
// time-out of our own.
class NetworkToolAsync : public QObject
{
    Q_OBJECT
public:
    explicit NetworkToolAsync(QObject *parent = nullptr);
    ~NetworkToolAsync() override;

    // The configured page, or the built-in default.
    static QString externalIpUrl();

    void requestExternalIPAddress();
    void get(const QString &url);

signals:
    void externalIpResult(QString address);
    void done();

private slots:
    void slotError(QNetworkReply::NetworkError code);
    void slotExternalIpFinished(QNetworkReply *reply);

private:
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkAccessManager> m_manager;
};

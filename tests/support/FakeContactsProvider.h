#pragma once

#include "PythonEventPeer.h"

#include <QObject>
#include <QString>
#include <QStringList>

// A web address-book provider for the contacts-import tests:
// tests/support/FakeContactsProvider.py run by Debian's python3, on
// 127.0.0.1 over TLS with TestCa's server certificate (which also names
// localhost). It plays the OAuth 2.0 installed-application flow with its
// paged contacts feed and the OAuth 1.0a flow with its signed contacts
// request, checks what the client sends and reports every request as an
// event line ("TOKEN ok", "FEED 501 ok", "YCONTACTS 401 bad signature").
// The credentials it expects are the constants below. Stopped by the
// destructor.
class FakeContactsProvider : public QObject
{
    Q_OBJECT
public:
    static const QString kClientId;
    static const QString kClientSecret;
    static const QString kAccessToken;
    static const QString kConsumerKey;
    static const QString kConsumerSecret;
    static const QString kRequestToken;
    static const QString kRequestSecret;
    static const QString kVerifier;
    static const QString kYahooToken;
    static const QString kYahooSecret;
    static const QString kYahooGuid;

    // dir receives the certificate files and the server's log.
    explicit FakeContactsProvider(const QString &dir, QObject *parent = nullptr);
    ~FakeContactsProvider() override;

    bool start(int timeoutMs = 30000);
    void stop() { m_peer.stop(); }
    quint16 port() const { return m_peer.port(); }
    // "https://<host>:<port>"
    QString baseUrl(const QString &host = QStringLiteral("127.0.0.1")) const;
    // The test CA's certificate file, for the client's extra CAs.
    QString caFile() const;
    QString errorText() const { return m_peer.errorText(); }
    QString serverLog() const { return m_peer.serverLog(); }

    // Writes group [ContactsImport] of dir/config.cfg for this provider
    // (other groups stay), leaving out the keys named in omit.
    bool writeConfig(const QString &dir, const QStringList &omit = {}) const;

    // Changes a setting of the provider (google_contacts, google_feed,
    // google_token); waits until it took it.
    void set(const QString &key, const QString &value);

    QStringList events() const { return m_peer.events(); }
    QStringList eventsWith(const QString &prefix) const { return m_peer.eventsWith(prefix); }
    int eventCount(const QString &prefix) const { return m_peer.eventCount(prefix); }
    // Runs the event loop until count events start with prefix, or ms passed.
    bool waitForEvent(const QString &prefix, int count = 1, int ms = 15000);
    void clearEvents() { m_peer.clearEvents(); }

private:
    QString m_dir;
    PythonEventPeer m_peer;
};

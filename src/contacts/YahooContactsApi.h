#pragma once

#include "ContactsSourceConfig.h"

#include <QObject>
#include <QString>

class QNetworkAccessManager;

// Fetches a Yahoo account's contacts with the three-legged OAuth 1.0a flow
// and the out-of-band callback: a request token (PLAINTEXT), the provider's
// authorisation page for the wizard, the verifier the wizard reads from the
// final page exchanged for an access token (PLAINTEXT), and one
// HMAC-SHA1-signed GET of the contacts. The result leaves as one contacts
// text ("Full name: ..., email: a\r\n" lines).
//
// Every request carries a fresh nonce of 15 lower-case letters and digits.
class YahooContactsApi : public QObject
{
    Q_OBJECT
public:
    // Reads its endpoints and credentials from config.cfg.
    explicit YahooContactsApi(QObject *parent = nullptr);
    YahooContactsApi(const ContactsSourceConfig &config, QObject *parent);

    bool isConfigured() const { return m_config.isYahooConfigured(); }
    // Posts the request-token request; its answer leads to authUrl.
    void requestAuthUrl();

    // UTF-8 bytes with letters, digits and "-._~" kept, the rest as %XX.
    static QByteArray percentEncode(const QString &text);
    // 15 random lower-case letters and digits; empty when no random bytes could be had.
    static QString makeNonce();
    // The signature base string and the signed address of the contacts request.
    QByteArray contactsBaseString(
        const QString &token, const QString &userId, const QString &nonce, const QString &timestamp) const;
    QString contactsAddress(const QString &token, const QString &userId, const QString &nonce, const QString &timestamp,
        const QByteArray &signature) const;
    QByteArray sign(const QByteArray &baseString, const QString &tokenSecret) const;
    // The PLAINTEXT signature as a form value.
    QByteArray plaintextSignature(const QString &tokenSecret) const;

public slots:
    void processAuthCode(const QString &verifier);
    void onAccessTokenReplyFinished();
    void onTokenReplyFinished();
    void onContactsReplyFinished();
    void retrieveContacts(const QString &token, const QString &tokenSecret, const QString &userId);

signals:
    void authUrl(const QString &url);
    void contactsParsed(const QString &text);
    void accessToken(const QString &token, const QString &tokenSecret, const QString &userId);

private:
    QString contactsResource(const QString &userId) const;

    ContactsSourceConfig m_config;
    QNetworkAccessManager *m_networkManager;
    QString m_requestToken;
    QString m_requestTokenSecret;
    QString m_lastVerifier;
};

#pragma once

#include "ContactsSourceConfig.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QUrl;

// Fetches a Gmail account's contacts with the OAuth 2.0 flow for installed
// applications: the consent page's address goes to the wizard, the code it
// reads from the provider's final page becomes a token, and the contacts
// feed comes in pages of kPageSize entries. The result leaves as one
// contacts text ("Full name: ..., email: a, b\r\n" lines).
//
// Each sign-in carries a fresh random state and a PKCE challenge (S256); the
// code is taken only from a page that isCodePage() accepts, and only once.
class GoogleContactsApi : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 500;
    static const QString kRedirectUri;

    // Reads its endpoints and credentials from config.cfg.
    explicit GoogleContactsApi(QObject *parent = nullptr);
    GoogleContactsApi(const ContactsSourceConfig &config, QObject *parent);

    bool isConfigured() const { return m_config.isGoogleConfigured(); }
    // Emits authUrl with the consent page's address (nothing when unconfigured).
    void requestAuthUrl(const QString &loginHint);
    // Whether a page loaded from url, with title, may hand over this
    // sign-in's code: https, the authorisation host and port, and the state
    // of the current consent request in its address or its title.
    bool isCodePage(const QUrl &url, const QString &title) const;
    void requestContactsPage();

public slots:
    void processAuthCode(const QString &code);
    void onAccessTokenReplyFinished();
    void accessTokenReceived(const QByteArray &token);
    void onContactsReplyFinished();

signals:
    void authUrl(const QString &url);
    void accessToken(const QByteArray &token);
    void contactsParsed(const QString &text);

private:
    ContactsSourceConfig m_config;
    QNetworkAccessManager *m_networkManager;
    QByteArray m_accessToken;
    int m_startIndex = 1;
    QString m_contactsText;
    QString m_state;
    QByteArray m_codeVerifier;
};

#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

class SettingsProvider;

// Where the web address-book sources reach their providers, and with what
// credentials: group [ContactsImport] of config.cfg. Nothing is built in; a
// source whose keys are missing reports itself unconfigured.
//   google_auth_base, google_api_base   https base addresses of the OAuth 2.0
//                                       login service and of the contacts feed
//   google_scope_base                   address part of the contacts scope
//                                       ("/m8/feeds" is appended)
//   google_client_id, google_client_secret
//   yahoo_login_base, yahoo_api_base    https base addresses of the OAuth 1.0a
//                                       login service and of the contacts API
//   yahoo_consumer_key, yahoo_consumer_secret
//   ca_file                             PEM certificates trusted besides the
//                                       system's CAs, by the sources and the
//                                       sign-in web view
struct ContactsSourceConfig
{
    QString googleAuthBase;
    QString googleApiBase;
    QString googleScopeBase;
    QString googleClientId;
    QString googleClientSecret;
    QString yahooLoginBase;
    QString yahooApiBase;
    QString yahooConsumerKey;
    QString yahooConsumerSecret;
    QList<QSslCertificate> extraCaCertificates;

    // Read from the provider (SettingsProvider::instance() when null); an
    // empty config when there is none.
    static ContactsSourceConfig fromSettings(const SettingsProvider *settings = nullptr);

    bool isGoogleConfigured() const;
    bool isYahooConfigured() const;
};

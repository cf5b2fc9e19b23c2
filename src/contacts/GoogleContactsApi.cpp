/*
 * Signs in with the OAuth 2.0 code flow and turns the account's contacts feed into one text.
 * requestAuthUrl() has to run first: it creates the state that isCodePage() looks for and the
 * verifier that processAuthCode() spends on the token request. The token leaves as the accessToken
 * signal, which is also connected to the object's own accessTokenReceived(), so it leads straight
 * to the first page of contacts. Each page's reply adds to m_contactsText, then asks for the next
 * page or emits contactsParsed.
 */
#include "GoogleContactsApi.h"

#include "ContactsNetworkAccess.h"
#include "ContactsReply.h"
#include "ContactsText.h"
#include "NamedLogger.h"
#include "RandomBytes.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <initializer_list>

namespace {

NamedLogger logger("GoogleContactsApi");

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A missing key, or a value that is no object, makes the result undefined instead of failing, so
// callers can convert it with toString() or toArray() and get an empty one.
QJsonValue at(const QJsonValue &value, std::initializer_list<const char *> keys)
{
    QJsonValue current = value;
    for (const char *key : keys)
        current = current.toObject().value(QLatin1String(key));
    return current;
}

} // namespace

const QString GoogleContactsApi::kRedirectUri = QStringLiteral("urn:ietf:wg:oauth:2.0:oob");

GoogleContactsApi::GoogleContactsApi(QObject *parent)
    : GoogleContactsApi(ContactsSourceConfig::fromSettings(), parent)
{
}

GoogleContactsApi::GoogleContactsApi(const ContactsSourceConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_networkManager(new ContactsNetworkAccess(config.extraCaCertificates, this))
{
    connect(this, &GoogleContactsApi::accessToken, this, &GoogleContactsApi::accessTokenReceived);
}

void GoogleContactsApi::requestAuthUrl(const QString &loginHint)
{
    if (!isConfigured()) {
        logger.error() << "the OAuth 2.0 source is not configured";
        return;
    }
    bool ok = false;
    // Both values are drawn before either member changes, so a failed draw leaves an earlier
    // sign-in as it was. The second draw runs only after a good first one, so one test of ok
    // covers both.
    const QByteArray state = randomBytes(16, &ok);
    const QByteArray verifier = ok ? randomBytes(32, &ok) : QByteArray();
    if (!ok) {
        logger.error() << "no random bytes for the sign-in";
        return;
    }
    m_state = QString::fromLatin1(base64Url(state));
    // The 32 random bytes become 43 characters, and the challenge is the hash of those characters,
    // not of the raw bytes: the token request sends the same characters for the server to hash and
    // compare.
    m_codeVerifier = base64Url(verifier);
    const QByteArray challenge = base64Url(QCryptographicHash::hash(m_codeVerifier, QCryptographicHash::Sha256));

    const QString scope = m_config.googleScopeBase + QStringLiteral("/m8/feeds");
    // State and challenge go in unescaped because URL-safe Base64 holds only letters, digits, "-"
    // and "_"; client id, scope and login hint are percent-encoded.
    const QString address = m_config.googleAuthBase + QStringLiteral("/o/oauth2/auth?client_id=")
        + QString::fromLatin1(QUrl::toPercentEncoding(m_config.googleClientId))
        + QStringLiteral("&response_type=code&scope=openid%20email%20")
        + QString::fromLatin1(QUrl::toPercentEncoding(scope)) + QStringLiteral("&redirect_uri=") + kRedirectUri
        + QStringLiteral("&state=") + m_state + QStringLiteral("&code_challenge=") + QString::fromLatin1(challenge)
        + QStringLiteral("&code_challenge_method=S256&login_hint=")
        + QString::fromLatin1(QUrl::toPercentEncoding(loginHint));
    emit authUrl(address);
}

bool GoogleContactsApi::isCodePage(const QUrl &url, const QString &title) const
{
    // Without the empty test, a page that has no state item would match while no sign-in is under
    // way, since queryItemValue() gives an empty string for a missing item.
    if (m_state.isEmpty() || url.scheme() != QLatin1String("https"))
        return false;
    const QUrl authBase(m_config.googleAuthBase);
    if (url.host().compare(authBase.host(), Qt::CaseInsensitive) != 0 || url.port(443) != authBase.port(443))
        return false;
    if (QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == m_state)
        return true;
    // The provider's approval page names the state in its title: "Success state=...&code=...".
    const QString marker = QStringLiteral("state=") + m_state;
    const int found = title.indexOf(marker);
    if (found < 0)
        return false;
    // The state has to end where the match ends, or a longer value that begins with it would pass:
    // with state "abc", "state=abc&code=x" is accepted and "state=abcd" is not.
    const int end = found + marker.size();
    return end == title.size() || title.at(end) == QLatin1Char('&') || title.at(end).isSpace();
}

void GoogleContactsApi::processAuthCode(const QString &code)
{
    if (m_codeVerifier.isEmpty()) {
        logger.warn() << "an authorisation code without a sign-in is ignored";
        return;
    }
    // The state and the verifier belong to one consent: a second page with
    // the same state hands over nothing.
    m_state.clear();
    const QByteArray verifier = m_codeVerifier;
    m_codeVerifier.clear();

    QNetworkRequest request(QUrl(m_config.googleAuthBase + QStringLiteral("/o/oauth2/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray body = "code=" + QUrl::toPercentEncoding(code)
        + "&client_id=" + QUrl::toPercentEncoding(m_config.googleClientId)
        + "&client_secret=" + QUrl::toPercentEncoding(m_config.googleClientSecret)
        + "&redirect_uri=" + kRedirectUri.toLatin1() + "&grant_type=authorization_code&code_verifier=" + verifier;
    QNetworkReply *reply = m_networkManager->post(request, body);
    connect(reply, &QNetworkReply::finished, this, &GoogleContactsApi::onAccessTokenReplyFinished);
}

void GoogleContactsApi::onAccessTokenReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    if (!body.contains("access_token"))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return;
    emit accessToken(document.object().value(QStringLiteral("access_token")).toString().toUtf8());
}

void GoogleContactsApi::accessTokenReceived(const QByteArray &token)
{
    m_accessToken = token;
    // The feed counts entries from 1. Index and text restart with each token, so a second sign-in
    // does not add to the first one's contacts.
    m_startIndex = 1;
    m_contactsText.clear();
    requestContactsPage();
}

void GoogleContactsApi::requestContactsPage()
{
    QUrl url(m_config.googleApiBase + QStringLiteral("/m8/feeds/contacts/default/full"));
    url.setQuery(QStringLiteral("alt=json&max-results=%1&start-index=%2").arg(kPageSize).arg(m_startIndex));
    QNetworkRequest request(url);
    request.setRawHeader("GData-Version", "3.0");
    request.setRawHeader("Authorization", "Bearer " + m_accessToken);
    QNetworkReply *reply = m_networkManager->get(request);
    connect(reply, &QNetworkReply::finished, this, &GoogleContactsApi::onContactsReplyFinished);
}

void GoogleContactsApi::onContactsReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    QJsonDocument document;
    // A failed page ends the run: the error text goes out in place of the contacts, and lines
    // gathered from earlier pages are not sent.
    if (!readContactsReply(reply, logger, &document)) {
        emit contactsParsed(contactParseErrorText());
        return;
    }
    const QJsonArray entries = at(document.object(), { "feed", "entry" }).toArray();
    for (const QJsonValue &entry : entries) {
        const QString given = at(entry, { "gd$name", "gd$givenName", "$t" }).toString();
        const QString family = at(entry, { "gd$name", "gd$familyName", "$t" }).toString();
        // simplified() drops the blank left by a missing part: no given name and the family name
        // "Lee" give "Lee", and two missing parts give an empty name.
        const QString fullName = QStringLiteral("%1 %2").arg(given, family).simplified();
        const QJsonArray emails = entry.toObject().value(QStringLiteral("gd$email")).toArray();
        if (emails.isEmpty())
            continue;
        QStringList addresses;
        for (const QJsonValue &email : emails)
            addresses << email.toObject().value(QStringLiteral("address")).toString();
        QString line;
        if (!fullName.isEmpty())
            line = QStringLiteral("Full name: ") + fullName + QStringLiteral(", ");
        line += QStringLiteral("email: ") + addresses.join(QStringLiteral(", "));
        m_contactsText += line + QStringLiteral("\r\n");
    }
    // Entries skipped for lack of an address count too, because the index is a position in the
    // feed: a full first page moves it from 1 to 501. With exactly 500 entries in the feed, a
    // second request returns none and ends the run.
    m_startIndex += entries.size();
    if (entries.size() == kPageSize)
        requestContactsPage();
    else
        emit contactsParsed(m_contactsText);
}

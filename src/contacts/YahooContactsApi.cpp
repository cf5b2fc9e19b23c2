/*
 * Fetches an account's contacts with OAuth 1.0a in three requests. requestAuthUrl() asks for a
 * request token, whose reply yields the consent address and leaves token and secret in members;
 * processAuthCode() trades these and the verifier for an access token; the accessToken signal,
 * connected to the object's own retrieveContacts(), starts the contacts request. The two token
 * requests are signed with the secrets themselves, the contacts request with HMAC-SHA1. Each
 * request takes a new nonce, and none is sent when no nonce can be made.
 */
#include "YahooContactsApi.h"

#include "ContactsNetworkAccess.h"
#include "ContactsReply.h"
#include "ContactsText.h"
#include "NamedLogger.h"
#include "RandomBytes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace {

NamedLogger logger("YahooContactsApi");

constexpr int kNonceLength = 15;

QString timestamp()
{
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

// Takes the body and then releases the reply, so callers must not read from it again. A real plus
// sign arrives as "%2B" and is not touched by the replacement.
QUrlQuery answerQuery(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    // Form values: "+" is a blank there, which QUrlQuery would keep.
    QByteArray text = body.trimmed();
    text.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(text));
}

QString value(const QUrlQuery &query, const char *key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

QNetworkRequest formRequest(const QString &address)
{
    QNetworkRequest request { QUrl(address) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

} // namespace

YahooContactsApi::YahooContactsApi(QObject *parent)
    : YahooContactsApi(ContactsSourceConfig::fromSettings(), parent)
{
}

YahooContactsApi::YahooContactsApi(const ContactsSourceConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_networkManager(new ContactsNetworkAccess(config.extraCaCertificates, this))
{
    connect(this, &YahooContactsApi::accessToken, this, &YahooContactsApi::retrieveContacts);
}

// Letters, digits, "-", ".", "_" and "~" stay as they are, which is the set OAuth 1.0 leaves
// unencoded, so the result can go into a signature.
QByteArray YahooContactsApi::percentEncode(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// An empty result means that the random source failed; callers must then send nothing.
QString YahooContactsApi::makeNonce()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString nonce;
    while (nonce.size() < kNonceLength) {
        bool ok = false;
        const QByteArray bytes = randomBytes(32, &ok);
        if (!ok)
            return QString();
        for (char byte : bytes) {
            // char may be signed: the byte 200 would be read as -56, pass the test and give a
            // negative index. As unsigned it gives 200 % 36 = 20, the letter "u".
            const auto value = static_cast<unsigned char>(byte);
            // 252 = 7 * 36: the bytes above it would favour the first letters.
            if (value < 252 && nonce.size() < kNonceLength)
                nonce += QLatin1Char(alphabet[value % 36]);
        }
    }
    return nonce;
}

void YahooContactsApi::requestAuthUrl()
{
    if (!isConfigured()) {
        logger.error() << "the OAuth 1.0a source is not configured";
        return;
    }
    const QString nonce = makeNonce();
    if (nonce.isEmpty()) {
        logger.error() << "no random bytes for a nonce";
        return;
    }
    // No token exists yet, so the signature is the encoded consumer secret and the separator
    // alone. The callback "oob" asks the provider to show the user a code instead of redirecting.
    const QString body = QStringLiteral("oauth_nonce=") + nonce + QStringLiteral("&oauth_timestamp=") + timestamp()
        + QStringLiteral("&oauth_consumer_key=") + QString::fromLatin1(percentEncode(m_config.yahooConsumerKey))
        + QStringLiteral("&oauth_signature_method=plaintext&oauth_signature=")
        + QString::fromLatin1(plaintextSignature(QString()))
        + QStringLiteral("&oauth_version=1.0&xoauth_lang_pref=en-us&format=json&oauth_callback=oob");
    QNetworkReply *reply = m_networkManager->post(
        formRequest(m_config.yahooLoginBase + QStringLiteral("/oauth/v2/get_request_token")), body.toLatin1());
    connect(reply, &QNetworkReply::finished, this, &YahooContactsApi::onAccessTokenReplyFinished);
}

// Handles the reply to the request-token call; the access token's reply goes to
// onTokenReplyFinished(). The token and secret stored here are what processAuthCode() sends and
// signs with.
void YahooContactsApi::onAccessTokenReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QUrlQuery query = answerQuery(reply);
    if (query.hasQueryItem(QStringLiteral("oauth_token")))
        m_requestToken = value(query, "oauth_token");
    if (query.hasQueryItem(QStringLiteral("oauth_token_secret")))
        m_requestTokenSecret = value(query, "oauth_token_secret");
    emit authUrl(m_config.yahooLoginBase + QStringLiteral("/oauth/v2/request_auth?oauth_token=")
        + QString::fromLatin1(percentEncode(m_requestToken)));
}

void YahooContactsApi::processAuthCode(const QString &verifier)
{
    if (verifier == m_lastVerifier)
        return;
    m_lastVerifier = verifier;
    const QString nonce = makeNonce();
    if (nonce.isEmpty()) {
        logger.error() << "no random bytes for a nonce";
        return;
    }
    // plaintextSignature() returns a finished form value, so it goes in as it is; encoding it once
    // more would change the signature.
    const QByteArray body = "oauth_consumer_key=" + percentEncode(m_config.yahooConsumerKey)
        + "&oauth_signature_method=PLAINTEXT&oauth_version=1.0&oauth_verifier=" + percentEncode(verifier)
        + "&oauth_token=" + percentEncode(m_requestToken) + "&oauth_timestamp=" + timestamp().toUtf8()
        + "&oauth_nonce=" + nonce.toUtf8() + "&oauth_signature=" + plaintextSignature(m_requestTokenSecret);
    QNetworkReply *reply
        = m_networkManager->post(formRequest(m_config.yahooLoginBase + QStringLiteral("/oauth/v2/get_token")), body);
    connect(reply, &QNetworkReply::finished, this, &YahooContactsApi::onTokenReplyFinished);
}

void YahooContactsApi::onTokenReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QUrlQuery query = answerQuery(reply);
    // oauth_session_handle, oauth_expires_in and oauth_authorization_expires_in are not used.
    emit accessToken(
        value(query, "oauth_token"), value(query, "oauth_token_secret"), value(query, "xoauth_yahoo_guid"));
}

// Base string and address both take the resource from here, since the signature matches only when
// the two name the same one.
QString YahooContactsApi::contactsResource(const QString &userId) const
{
    return m_config.yahooApiBase + QStringLiteral("/v1/user/") + userId + QStringLiteral("/contacts");
}

// The OAuth 1.0 base string: method, encoded address and encoded parameter list, joined by "&".
// The parameters have to stand in name order, from "format" to "oauth_version", with "%3D" and
// "%26" for their "=" and "&". Key and token are encoded twice, once as values and again as part
// of the list: "a/b" becomes "a%2Fb", then "a%252Fb". Nonce and timestamp hold only letters and
// digits and need neither.
QByteArray YahooContactsApi::contactsBaseString(
    const QString &token, const QString &userId, const QString &nonce, const QString &timestamp) const
{
    return "GET&" + percentEncode(contactsResource(userId)) + "&format%3Djson" + "%26oauth_consumer_key%3D"
        + percentEncode(percentEncode(m_config.yahooConsumerKey)) + "%26oauth_nonce%3D" + nonce.toLatin1()
        + "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D" + timestamp.toLatin1() + "%26oauth_token%3D"
        + percentEncode(QString::fromLatin1(percentEncode(token))) + "%26oauth_version%3D1.0";
}

// Carries the parameters of contactsBaseString(), encoded once, and the signature last, which is
// not part of what is signed. A parameter added here has to be added there too. Base64 can hold
// "+", "/" and "=", so the signature is encoded as well.
QString YahooContactsApi::contactsAddress(const QString &token, const QString &userId, const QString &nonce,
    const QString &timestamp, const QByteArray &signature) const
{
    return contactsResource(userId) + QStringLiteral("?format=json&oauth_consumer_key=")
        + QString::fromLatin1(percentEncode(m_config.yahooConsumerKey)) + QStringLiteral("&oauth_nonce=") + nonce
        + QStringLiteral("&oauth_signature_method=HMAC-SHA1&oauth_timestamp=") + timestamp
        + QStringLiteral("&oauth_token=") + QString::fromLatin1(percentEncode(token))
        + QStringLiteral("&oauth_version=1.0&oauth_signature=")
        + QString::fromLatin1(percentEncode(QString::fromLatin1(signature)));
}

// For example, the secrets "a b" and "c" give "a%2520b%26c".
QByteArray YahooContactsApi::plaintextSignature(const QString &tokenSecret) const
{
    // The secrets are encoded inside the signature, and the signature again
    // as a form value: "%26" stands for the "&" between them.
    return percentEncode(QString::fromLatin1(percentEncode(m_config.yahooConsumerSecret))) + "%26"
        + percentEncode(QString::fromLatin1(percentEncode(tokenSecret)));
}

// The key joins the secrets with a plain "&", unlike plaintextSignature(), because it feeds the
// hash and not a form. The 20 bytes of SHA-1 become 28 Base64 characters.
QByteArray YahooContactsApi::sign(const QByteArray &baseString, const QString &tokenSecret) const
{
    const QByteArray key = percentEncode(m_config.yahooConsumerSecret) + '&' + percentEncode(tokenSecret);
    return QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64();
}

void YahooContactsApi::retrieveContacts(const QString &token, const QString &tokenSecret, const QString &userId)
{
    const QString nonce = makeNonce();
    if (nonce.isEmpty()) {
        logger.error() << "no random bytes for a nonce";
        return;
    }
    // One timestamp and one nonce serve both the signature and the address: a second clock reading
    // could fall in the next second, and the signature would no longer match.
    const QString time = timestamp();
    const QByteArray signature = sign(contactsBaseString(token, userId, nonce, time), tokenSecret);
    const QUrl url(contactsAddress(token, userId, nonce, time, signature), QUrl::StrictMode);
    QNetworkReply *reply = m_networkManager->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, &YahooContactsApi::onContactsReplyFinished);
}

void YahooContactsApi::onContactsReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    QJsonDocument document;
    if (!readContactsReply(reply, logger, &document)) {
        emit contactsParsed(contactParseErrorText());
        return;
    }
    QString text;
    const QJsonArray contacts
        = document.object().value(QStringLiteral("contacts")).toObject().value(QStringLiteral("contact")).toArray();
    for (const QJsonValue &contact : contacts) {
        // Declared per contact, so nothing carries over from the one before. When a contact has
        // several email fields, the last one is kept.
        QString address;
        QStringList nameParts;
        const QJsonArray fields = contact.toObject().value(QStringLiteral("fields")).toArray();
        for (const QJsonValue &fieldValue : fields) {
            const QJsonObject field = fieldValue.toObject();
            const QString type = field.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("email")) {
                address = field.value(QStringLiteral("value")).toString();
            } else if (type == QLatin1String("name")) {
                const QJsonObject name = field.value(QStringLiteral("value")).toObject();
                nameParts = QStringList { name.value(QStringLiteral("givenName")).toString(),
                    name.value(QStringLiteral("middleName")).toString(),
                    name.value(QStringLiteral("familyName")).toString() };
            }
        }
        if (address.isEmpty())
            continue;
        // Empty parts go before the join, so a missing middle name leaves a single blank: "Ann",
        // "" and "Lee" give "Ann Lee".
        nameParts.removeAll(QString());
        QString line;
        if (!nameParts.isEmpty())
            line = QStringLiteral("Full name: ") + nameParts.join(QLatin1Char(' ')) + QStringLiteral(", ");
        text += line + QStringLiteral("email: ") + address + QStringLiteral("\r\n");
    }
    emit contactsParsed(text);
}

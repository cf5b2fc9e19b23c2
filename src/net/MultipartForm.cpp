/*
 * Sends form fields and files as one multipart/form-data request over HTTP and gathers the answer.
 * Fields and files are collected first, then send() builds the body from them and hands it to a
 * QNetworkAccessManager; the reply's signals drive the rest. Only one request runs at a time,
 * guarded by m_running. Error handlers just record a result code and text, and
 * onNetworkReplyFinished() turns these and the HTTP status into success() or fail(). An aborted
 * request ends without either signal.
 */
#include "MultipartForm.h"

#include "NamedLogger.h"

#include <QAuthenticator>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

static NamedLogger logger("MultipartForm");

MultipartForm::MultipartForm(QObject *parent)
    : QObject(parent)
{
}

MultipartForm::~MultipartForm()
{
    // The files flagged for removal go with the form even when a request is
    // still running.
    if (m_running)
        abort();
    removeFilesOfRequest();
}

void MultipartForm::addField(const QString &name, const QString &value)
{
    m_fields.append({ name, value });
}

// Nothing is checked here; send() opens the file, so it must exist by then and remain until the
// request is done.
void MultipartForm::addFile(
    const QString &name, const QString &filePath, const QString &contentType, bool removeAfterUpload)
{
    m_files.append({ name, filePath, contentType, removeAfterUpload });
}

void MultipartForm::clear()
{
    // Allowed during a request, since send() has already copied the fields into the body and
    // opened the files. The response is kept in that case because the running request still
    // appends to it.
    m_fields.clear();
    m_files.clear();
    if (!m_running)
        m_response.clear();
}

void MultipartForm::setPeerPolicy(const HttpsPeerPolicy &policy)
{
    if (policy == m_policy)
        return;
    m_policy = policy;
    // Kept-alive connections were checked under the old policy.
    if (m_manager)
        m_manager->clearConnectionCache();
}

// The caller keeps ownership of the manager passed in; only one made by manager() is deleted here.
// After a null argument, the next request creates a new one.
void MultipartForm::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    if (m_ownsManager)
        delete m_manager;
    m_manager = manager;
    m_ownsManager = false;
    if (m_manager) {
        // Setting the same manager twice must not connect the slot twice.
        connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &MultipartForm::onNetworkAccessManagerAuthenticationRequired, Qt::UniqueConnection);
    }
}

QNetworkAccessManager *MultipartForm::manager()
{
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_ownsManager = true;
        connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &MultipartForm::onNetworkAccessManagerAuthenticationRequired);
    }
    return m_manager;
}

// Emits fail() from inside send(), so the caller's slot runs before send() returns. m_running is
// cleared beforehand, which lets that slot start a new request.
void MultipartForm::failBeforeSending(int resultCode, const QString &errorText, int networkError)
{
    m_errorText = errorText;
    m_resultCode = resultCode;
    m_networkError = networkError;
    m_running = false;
    emit fail();
}

bool MultipartForm::send(const QString &url, Method method, const QString &userName, const QString &password)
{
    logger.trace(this) << Q_FUNC_INFO;
    logger.debug(this) << "url=" << url;
    logger.debug(this) << "userName=" << userName;
    // The one case in which send() returns false. Failures found while preparing the request
    // return true and are told through fail().
    if (m_running) {
        logger.error(this) << "send called when another request is in progress";
        logger.debug(this) << "m_url=" << m_url;
        return false;
    }
    m_url = url;
    m_method = method;
    m_running = true;
    m_aborted = false;
    m_resultCode = NoError;
    m_networkError = 0;
    m_errorText.clear();
    m_filesToRemove.clear();

    const QUrl requestUrl = QUrl(url, QUrl::TolerantMode);
    if (!userName.isEmpty() && requestUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        // Basic credentials are readable by anyone on the way.
        logger.error(this) << "refusing to send credentials over a connection that is not https:" << url;
        failBeforeSending(NetworkFailure, QStringLiteral("Credentials are only sent over https"),
            QNetworkReply::ProtocolUnknownError);
        return true;
    }

    // The form is the parent only until a reply exists; the reply takes over below.
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType, this);
    for (const Field &field : qAsConst(m_fields)) {
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(field.name));
        part.setBody(field.value.toUtf8());
        multiPart->append(part);
    }
    for (const File &file : qAsConst(m_files)) {
        if (!QFile::exists(file.filePath)) {
            logger.error(this) << "The file " << file.filePath << " not found!";
            // Also closes the files opened so far, which are its children. The removal list is
            // emptied because nothing was sent: if the second of two files is missing, the first
            // stays on disk for another attempt.
            delete multiPart;
            m_filesToRemove.clear();
            failBeforeSending(FileNotFound, QStringLiteral("The file %1 not found!").arg(file.filePath), 0);
            return true;
        }
        // The part reads from the device while the upload runs, so the file must stay open and
        // live as long as the multipart object that owns it.
        auto *device = new QFile(file.filePath, multiPart);
        if (!device->open(QIODevice::ReadOnly)) {
            logger.error(this) << "cannot open" << file.filePath << device->errorString();
            delete multiPart;
            m_filesToRemove.clear();
            failBeforeSending(FileNotFound, QStringLiteral("The file %1 not found!").arg(file.filePath), 0);
            return true;
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, file.contentType);
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                .arg(file.name, QFileInfo(file.filePath).fileName()));
        part.setBodyDevice(device);
        multiPart->append(part);
        if (file.removeAfterUpload)
            m_filesToRemove.append(file.filePath);
    }

    QNetworkRequest request(requestUrl);
    // A redirect would carry the credentials elsewhere: it counts as an answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_policy.apply(&request);
    if (!userName.isEmpty()) {
        const QByteArray credentials = QStringLiteral("%1:%2").arg(userName, password).toLatin1();
        // The credentials go out with the first request instead of waiting for the server to ask
        // for them.
        request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }

    QNetworkReply *reply = method == PUT ? manager()->put(request, multiPart) : manager()->post(request, multiPart);
    m_reply = reply;
    // The body has to last as long as the reply reads from it, and is now deleted together with
    // it.
    multiPart->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, &MultipartForm::onNetworkReplyFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &MultipartForm::onNetworkReplyError);
    connect(reply, &QNetworkReply::sslErrors, this, &MultipartForm::onNetworkReplySslErrors);
    connect(reply, &QNetworkReply::encrypted, this, &MultipartForm::onNetworkReplyEncrypted);
    connect(reply, &QNetworkReply::uploadProgress, this, &MultipartForm::onNetworkReplyUploadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &MultipartForm::onNetworkReplyReadyRead);
    return true;
}

void MultipartForm::abort()
{
    logger.trace(this) << Q_FUNC_INFO;
    // Set before the reply is aborted, because that leads into onNetworkReplyFinished(), which
    // checks the flag to stay silent. Files flagged for removal are deleted there all the same.
    m_aborted = true;
    if (m_running && m_reply)
        m_reply->abort();
}

void MultipartForm::onNetworkReplyReadyRead()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (!m_reply)
        return;
    const QByteArray bytes = m_reply->readAll();
    logger.trace(this) << "received" << bytes.size() << "bytes";
    // Latin-1 maps each byte to one character, so a multi-byte sequence split between two reads
    // isn't damaged and toLatin1() gives the original bytes back.
    m_response += QString::fromLatin1(bytes);
}

void MultipartForm::onNetworkReplyUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    logger.trace(this) << "onNetworkReplyUploadProgress(bytesSent=" << bytesSent << ",bytesTotal=" << bytesTotal
                       << ");";
}

void MultipartForm::onNetworkReplySslErrors(const QList<QSslError> &errors)
{
    logger.warn(this) << "ssl errors: " << errors;
    if (m_reply)
        m_policy.handleSslErrors(m_reply, errors);
}

void MultipartForm::onNetworkReplyEncrypted()
{
    if (m_reply && !m_policy.acceptsPeer(m_reply)) {
        logger.error(this) << "the server's certificate is not the expected one; request aborted";
        // Aborts the reply directly and not through abort(), so m_aborted stays false and the
        // caller gets fail().
        m_reply->abort();
    }
}

void MultipartForm::onNetworkAccessManagerAuthenticationRequired(QNetworkReply *reply, QAuthenticator *)
{
    logger.trace(this) << Q_FUNC_INFO;
    // The manager may be shared and signals for all its replies, so those of other users are left
    // alone.
    if (reply != m_reply)
        return;
    // The server refused the credentials of the Authorization header; none
    // are offered through the authenticator.
    m_errorText = QStringLiteral("Authentification failed");
    m_resultCode = AuthenticationFailed;
    reply->abort();
}

// Only records the error. finished() follows and emits fail(), so the caller hears of a failure
// once.
void MultipartForm::onNetworkReplyError(QNetworkReply::NetworkError code)
{
    logger.trace(this) << Q_FUNC_INFO;
    m_running = false;
    m_errorText = m_reply ? m_reply->errorString() : QString();
    logger.error(this) << code << ":" << m_errorText;
    m_resultCode = NetworkFailure;
    m_networkError = code;
}

void MultipartForm::removeFilesOfRequest()
{
    // A file that is already gone is skipped without a message. As the list is emptied afterwards,
    // the destructor's call does nothing after a finished request.
    for (const QString &path : qAsConst(m_filesToRemove)) {
        if (QFile::exists(path) && !QFile::remove(path))
            logger.error(this) << "cannot remove" << path;
    }
    m_filesToRemove.clear();
}

void MultipartForm::onNetworkReplyFinished()
{
    logger.trace(this) << Q_FUNC_INFO;
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    // Picks up what arrived after the last readyRead().
    if (reply->isOpen())
        m_response += QString::fromLatin1(reply->readAll());
    removeFilesOfRequest();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    logger.debug(this) << "Result status:" << status;
    // The reply is still emitting its signal, so it can't be deleted at once. The state is cleared
    // before success() or fail() so that a slot may call send() again.
    reply->deleteLater();
    m_reply = nullptr;
    m_running = false;

    if (m_aborted)
        return;
    // An UnknownNetworkError doesn't decide the outcome by itself; the HTTP status below does.
    // Without an answer the status is 0, which fails there.
    if (m_resultCode != NoError
        && !(m_resultCode == NetworkFailure && m_networkError == QNetworkReply::UnknownNetworkError)) {
        emit fail();
        return;
    }
    // Redirects end here since they aren't followed: a 302 raises no network error but is reported
    // as HttpStatusError.
    if (status < 200 || status >= 300) {
        m_resultCode = HttpStatusError;
        m_errorText = QStringLiteral("HTTP Status code: ") + QString::number(status);
        emit fail();
        return;
    }
    emit success();
}

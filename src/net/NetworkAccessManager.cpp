/*
 * Decides how each request of a page is answered: by the network stack, by a decrypting reply or
 * by a failure. createRequest() checks the remote block first and then asks localAnswer(), which
 * sorts an existing local file by its canonical path. openServedFile() relies on the same sorting,
 * so both ways in agree on what the page may read. allowLocalFile() and setMessageFiles() fill the
 * path collections consulted there, and a change counts from the next request on.
 */
#include "NetworkAccessManager.h"

#include "NamedLogger.h"
#include "NetworkReply.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>

static NamedLogger logger("NetworkAccessManager");

namespace {

// Schemes that reach another machine: http, https, ftp and their kin.
bool isRemote(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.startsWith(QLatin1String("http"), Qt::CaseInsensitive)
        || scheme.startsWith(QLatin1String("ftp"), Qt::CaseInsensitive);
}

// The canonical form of a folder with a trailing "/"; empty while it does not exist.
QString canonicalFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The added "/" keeps a prefix test from matching a sibling folder: without it "/a/files"
    // would also accept "/a/files2/x".
    return canonical.isEmpty() ? canonical : canonical + QLatin1Char('/');
}

} // namespace

NetworkAccessManager::NetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QStringList NetworkAccessManager::localRoots()
{
    // The temporary folders lie in a folder named after the application in
    // the system's temporary folder.
    const QString temp = QDir::temp().absoluteFilePath(QCoreApplication::applicationName()) + QLatin1Char('/');
    return { Utils::filesDir(), temp + QLatin1String("attachments/"), temp + QLatin1String("inline/") };
}

bool NetworkAccessManager::isServedLocalFile(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a file that does not exist, and a folder fails isFile(), so
    // neither gets as far as the roots.
    if (canonical.isEmpty() || !info.isFile())
        return false;
    for (const QString &root : localRoots()) {
        const QString folder = canonicalFolder(root);
        // A root that does not exist gives an empty text, and every path starts with an empty
        // text: without the isEmpty() test a missing folder would let in any file.
        if (!folder.isEmpty() && canonical.startsWith(folder))
            return true;
    }
    return false;
}

void NetworkAccessManager::allowLocalFile(const QString &path)
{
    // Resolved at the time of the call, so the file must exist by then; a missing file or a
    // repeated one adds nothing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !m_allowedFiles.contains(canonical))
        m_allowedFiles << canonical;
}

void NetworkAccessManager::setMessageFiles(const QStringList &paths)
{
    // The new list replaces the old one. A path that does not exist yet is dropped, so a part
    // stored later needs another call.
    m_messageFiles.clear();
    for (const QString &path : paths) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            m_messageFiles.insert(canonical);
    }
}

QNetworkReply *NetworkAccessManager::failedReply()
{
    // The base class fails a request for an empty URL; the page sees a failed load.
    return QNetworkAccessManager::createRequest(GetOperation, QNetworkRequest(QUrl()), nullptr);
}

NetworkAccessManager::LocalAnswer NetworkAccessManager::localAnswer(const QUrl &url) const
{
    if (!url.isLocalFile())
        return LocalAnswer::NotLocal;
    const QString path = url.toLocalFile();
    if (!QFileInfo::exists(path))
        return LocalAnswer::NotLocal;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A message's page gets its own parts only: a body naming another
    // message's stored file must not show it.
    if (isServedLocalFile(path) && (m_fileStoreServed || m_messageFiles.contains(canonical)))
        return LocalAnswer::Stored;
    // Tested after the stored files, so a path that qualifies both ways is answered as Stored and
    // gets decrypted.
    if (m_allowedFiles.contains(canonical))
        return LocalAnswer::Allowed;
    return LocalAnswer::Refused;
}

QIODevice *NetworkAccessManager::openServedFile(const QUrl &url) const
{
    switch (localAnswer(url)) {
    case LocalAnswer::Stored:
        return NetworkReply::openStoredFile(url.toLocalFile());
    case LocalAnswer::Allowed: {
        auto *file = new QFile(url.toLocalFile());
        if (file->open(QIODevice::ReadOnly))
            return file;
        // The caller receives null and has nothing to delete, so the unopened file is released
        // here.
        delete file;
        return nullptr;
    }
    case LocalAnswer::NotLocal:
    case LocalAnswer::Refused:
        break;
    }
    logger.warn(this) << "refusing a local file that is not a part of the shown message:" << url.toString();
    return nullptr;
}

QNetworkReply *NetworkAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    const QUrl url = request.url();
    if (m_remoteContentBlocked && isRemote(url)) {
        logger.debug(this) << "skipping " << url.toString();
        // Emitted before the reply is returned, so a directly connected slot runs while the page
        // still waits for createRequest().
        emit contentBlocked();
        return failedReply();
    }
    switch (localAnswer(url)) {
    case LocalAnswer::Stored:
        // This manager becomes the parent, so a reply that nobody deletes goes with it.
        return new NetworkReply(op, request, this);
    case LocalAnswer::Allowed:
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    case LocalAnswer::Refused:
        logger.warn(this) << "refusing a local file that is not a part of the shown message:" << url.toString();
        return failedReply();
    case LocalAnswer::NotLocal:
        break;
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

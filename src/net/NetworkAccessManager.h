#pragma once

#include <QNetworkAccessManager>
#include <QStringList>

// The network access of a page that shows a received message. With remote
// content blocked, no request leaves for a remote server (http, https, ftp,
// whatever it asks for): each one fails at once and emits contentBlocked(),
// so the view can offer to load them. Stored files (inline images,
// attachments) are served decrypted through NetworkReply, but only from the
// file store and the temporary attachment and image folders; any other local
// file is refused unread. Everything else goes to the normal network stack.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit NetworkAccessManager(QObject *parent = nullptr);

    void setRemoteContentBlocked(bool blocked) { m_remoteContentBlocked = blocked; }
    bool isRemoteContentBlocked() const { return m_remoteContentBlocked; }

    // The folders whose files a page may load: the file store and the
    // temporary attachment and image folders (absolute, ending in "/").
    static QStringList localRoots();
    // True for a file that lies below one of the local roots once links and
    // ".." are resolved.
    static bool isServedLocalFile(const QString &path);
    // A file outside the local roots that the user chose in this window (a
    // picture inserted into an editor): the page may show it as it is.
    void allowLocalFile(const QString &path);

signals:
    // Once for every remote request refused while remote content is blocked.
    void contentBlocked();

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QNetworkReply *failedReply();

    bool m_remoteContentBlocked = false;
    QStringList m_allowedFiles; // canonical paths
};

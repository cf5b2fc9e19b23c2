#pragma once

#include <QNetworkAccessManager>
#include <QSet>
#include <QStringList>

// The network access of a page that shows a message. With remote content
// blocked, no request leaves for a remote server (http, https, ftp, whatever
// it asks for): each one fails at once and emits contentBlocked(), so the view
// can offer to load them. Stored files (inline images, attachments) are served
// decrypted through NetworkReply: a page that shows received mail names the
// stored parts of the messages it shows (setMessageFiles) and gets those
// alone, never another message's file; an editor of the user's own text
// (setFileStoreServed) gets any file of the file store and the temporary
// attachment and image folders. Any other local file is refused unread.
// Everything else goes to the normal network stack.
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
    // The stored files of the messages the page shows (their inline images
    // and attachments): from now on the only stored files served. Until the
    // first call, and with an empty list, no stored file is served.
    void setMessageFiles(const QStringList &paths);
    // For an editor of the user's own text: every file below the local roots
    // is served, whatever message it belongs to.
    void setFileStoreServed(bool served) { m_fileStoreServed = served; }
    // The local file a request for url gets, opened for reading as the page
    // reads it (a stored file decrypted); null when the page is refused that
    // file or url names none. The caller owns the device.
    QIODevice *openServedFile(const QUrl &url) const;

signals:
    // Once for every remote request refused while remote content is blocked.
    void contentBlocked();

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    // How a request for a local file is answered.
    enum class LocalAnswer {
        NotLocal, // not a local file, or none that exists: the network stack answers
        Stored, // a file of the local roots, served decrypted
        Allowed, // a file the user chose in this window, served as it is
        Refused,
    };
    LocalAnswer localAnswer(const QUrl &url) const;
    QNetworkReply *failedReply();

    bool m_remoteContentBlocked = false;
    bool m_fileStoreServed = false;
    QStringList m_allowedFiles; // canonical paths
    QSet<QString> m_messageFiles; // canonical paths
};

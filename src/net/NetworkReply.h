#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>

// A local stored file delivered to a page as a network reply: read through
// CryptFileDevice with the application password (files written without one
// are plain), decrypted on the fly. Its signals are queued, so the page
// connects to them before they come: metaDataChanged, readyRead, finished,
// and downloadProgress on each read.
class NetworkReply : public QNetworkReply
{
    Q_OBJECT

public:
    NetworkReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent = nullptr);
    ~NetworkReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // A stored file opened for reading: decrypted with the application
    // password, or as it is when it was written without one; null (logged)
    // when it opens neither way. The caller owns the device.
    static QIODevice *openStoredFile(const QString &path);

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private slots:
    void finish();

private:
    void closeDevice();

    QIODevice *m_device = nullptr;
};

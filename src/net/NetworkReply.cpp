/*
 * Feeds a stored file to a page through the network reply interface. The constructor opens the
 * device and queues the signals; the page then pulls bytes through readData() and learns from
 * bytesAvailable() what is left. abort() and the destructor both release m_device, and a null
 * device means a length of 0 and no data.
 */
#include "NetworkReply.h"

#include "CryptFileDevice.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"

#include <QDateTime>
#include <QFile>

static NamedLogger logger("NetworkReply");

NetworkReply::NetworkReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setOperation(op);
    setUrl(request.url());
    open(QIODevice::ReadOnly);

    m_device = openStoredFile(request.url().toLocalFile());

    setHeader(QNetworkRequest::LastModifiedHeader, QDateTime::currentDateTime());
    setHeader(QNetworkRequest::ContentLengthHeader, m_device ? m_device->size() : qint64(0));
    QMetaObject::invokeMethod(this, "metaDataChanged", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "finish", Qt::QueuedConnection);
}

QIODevice *NetworkReply::openStoredFile(const QString &path)
{
    PasswordHolder *holder = PasswordHolder::instance();
    auto *encrypted = new CryptFileDevice(path, holder->password(), holder->salt());
    if (encrypted->open(QIODevice::ReadOnly))
        return encrypted;
    delete encrypted;
    logger.error() << "Cannot open encrypt file: " << path;
    auto *plain = new QFile(path);
    if (plain->open(QIODevice::ReadOnly))
        return plain;
    delete plain;
    logger.error() << "Cannot open plain file: " << path;
    return nullptr;
}

NetworkReply::~NetworkReply()
{
    closeDevice();
}

void NetworkReply::closeDevice()
{
    // Makes a second call harmless, as when the destructor follows abort().
    if (!m_device)
        return;
    m_device->close();
    delete m_device;
    m_device = nullptr;
}

void NetworkReply::abort()
{
    closeDevice();
}

qint64 NetworkReply::bytesAvailable() const
{
    const qint64 left = m_device ? m_device->size() - m_device->pos() : 0;
    // The base class counts bytes already in its own buffer, which the device's position has
    // passed. With 100 bytes, position 60 and 20 buffered, the sum is 40 + 20 = 60.
    return left + QNetworkReply::bytesAvailable();
}

qint64 NetworkReply::readData(char *data, qint64 maxSize)
{
    if (!m_device)
        return -1;
    const qint64 count = m_device->read(data, maxSize);
    if (count < 0)
        return -1;
    // End of data is reported as -1; a count of 0 before the end is passed on as nothing read this
    // time.
    if (count == 0 && m_device->atEnd())
        return -1;
    QMetaObject::invokeMethod(this, "downloadProgress", Qt::QueuedConnection, Q_ARG(qint64, m_device->pos()),
        Q_ARG(qint64, m_device->size()));
    return count;
}

void NetworkReply::finish()
{
    // Set before the signal, so slots find isFinished() true.
    setFinished(true);
    emit finished();
}

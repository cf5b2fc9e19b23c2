/*
 * Loads the registry CA and the root CAs and shares them through one object created on first use.
 * instance() takes the file paths from the settings at that moment, and the constructor fills both
 * lists from those files or from the built-in PEM resources. A certificate that cannot be loaded
 * is logged and leaves its list empty, without stopping the construction.
 */
#include "SslData.h"

#include "NamedLogger.h"
#include "SettingsProvider.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

static NamedLogger logger("SslData");

// The certificates are compiled into this static library; register them once.
static void initCertificateResources()
{
    static const bool registered = [] {
        // Qt does not allow this macro inside a namespace, so the function stands outside the
        // unnamed one. The static initialiser runs once, even with several threads calling.
        Q_INIT_RESOURCE(certificates);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {
std::atomic<SslData *> s_instance { nullptr };
QMutex s_instanceMutex;

QByteArray resource(const QString &path)
{
    initCertificateResources();
    QFile file(path);
    // A missing resource gives empty data, which firstCertificate() turns into a null certificate
    // for the loaders to report.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QSslCertificate firstCertificate(const QByteArray &pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}
} // namespace

SslData *SslData::instance()
{
    // Pairs with the release store below: a thread that sees the pointer also sees the filled
    // certificate lists, without taking the mutex.
    SslData *data = s_instance.load(std::memory_order_acquire);
    if (data)
        return data;
    QMutexLocker locker(&s_instanceMutex);
    // Another thread may have created the object while this one waited. The mutex already orders
    // the two, so a relaxed load is enough.
    data = s_instance.load(std::memory_order_relaxed);
    if (!data) {
        QString registryFile;
        QString rootFile;
        if (SettingsProvider *settings = SettingsProvider::instance()) {
            registryFile = settings->registryCertFile();
            rootFile = settings->value(QStringLiteral("Main"), QStringLiteral("root_ca_file")).toString();
        }
        data = new SslData(registryFile, rootFile);
        s_instance.store(data, std::memory_order_release);
    }
    return data;
}

SslData::SslData(const QString &registryCertFile, const QString &rootCaFile)
{
    loadRegistryCaCertificate(registryCertFile);
    loadRootCaCertificate(rootCaFile);
}

QByteArray SslData::builtInRegistryCaPem()
{
    return resource(QStringLiteral(":/certs/registry-ca.pem"));
}

QByteArray SslData::builtInRootCaPem()
{
    return resource(QStringLiteral(":/certs/digicert-global-root-ca.pem"));
}

// Falls back to the built-in certificate when no path is given or the file cannot be opened. A
// file that opens but holds no certificate gets no such fallback: the error is logged and the list
// stays empty.
void SslData::loadRegistryCaCertificate(const QString &path)
{
    QSslCertificate certificate;
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            certificate = firstCertificate(QString::fromUtf8(file.readAll()).toUtf8());
        } else {
            logger.warn() << qUtf8Printable(
                QStringLiteral("Failed to open file '%1'(%2)").arg(path, file.errorString()));
            logger.warn() << "Using by default production registry certificate ";
            certificate = firstCertificate(builtInRegistryCaPem());
        }
    } else {
        certificate = firstCertificate(builtInRegistryCaPem());
    }
    if (certificate.isNull()) {
        logger.error() << "Failed to load registry CA certificate";
        return;
    }
    // Reached only with a non-null certificate, so the list gains no null entry.
    m_registryCaCertificates.append(certificate);
    logger.debug() << "Loaded registry ca certificate";
}

void SslData::loadRootCaCertificate(const QString &path)
{
    if (!path.isEmpty()) {
        // The configured list replaces the built-in root (tests point the
        // admin web service calls at their own CA this way).
        QFile file(path);
        // Takes every certificate in the file, whereas the built-in PEM contributes only its
        // first.
        if (file.open(QIODevice::ReadOnly))
            m_rootCaCertificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (m_rootCaCertificates.isEmpty())
            logger.error() << "Failed to load root CA certificates from" << path;
        else
            logger.debug() << "Loaded root ca certificates from" << path;
        return;
    }
    const QSslCertificate certificate = firstCertificate(builtInRootCaPem());
    if (certificate.isNull()) {
        logger.error() << "Failed to load digi CA certificate";
        return;
    }
    m_rootCaCertificates.append(certificate);
    logger.debug() << "Loaded digi ca certificate";
}

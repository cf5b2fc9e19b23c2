/*
 * Drives a problem report through packing and upload. send() leaves Idle for Zipping,
 * onZipToolReady() fills the form and enters Uploading, and the outcome of the form reaches end(),
 * which removes the archive, returns to Idle and emits finished(). Files have to be queued with
 * addFiles() before send(). The slots compare m_state first, so a signal that arrives in another
 * state is ignored.
 */
#include "SendReport.h"

#include "NamedLogger.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>

static NamedLogger logger("SendReport");

namespace {
const QString kMainGroup = QStringLiteral("Main");

QVariant configValue(const char *key)
{
    // Without a provider the result is an invalid QVariant, which reads as an empty string or a
    // failed number, so callers fall back to their defaults.
    SettingsProvider *settings = SettingsProvider::instance();
    return settings ? settings->value(kMainGroup, QString::fromLatin1(key)) : QVariant();
}
} // namespace

SendReport::SendReport(QObject *parent)
    : QObject(parent)
{
    connect(&m_zipTool, &AsyncZipTool::ready, this, &SendReport::onZipToolReady);
    connect(&m_form, &MultipartForm::success, this, &SendReport::onMultipartFormSuccess);
    connect(&m_form, &MultipartForm::fail, this, &SendReport::onMultipartFormFail);
}

SendReport::~SendReport()
{
    if (m_state == Uploading)
        m_form.abort();
    removeArchive();
}

QString SendReport::feedbackUrl() const
{
    if (!m_feedbackUrl.isEmpty())
        return m_feedbackUrl;
    QString host = configValue("feedback_host").toString();
    if (host.isEmpty())
        host = QString::fromLatin1(ServiceConstants::kFeedbackHost);
    bool ok = false;
    uint port = configValue("feedback_port").toUInt(&ok);
    // A missing or non-numeric value clears ok; 0 and numbers above 65535, such as 70000, fall
    // back to the default port as well.
    if (!ok || port == 0 || port > 65535)
        port = ServiceConstants::kFeedbackPort;
    return QStringLiteral("https://%1:%2/collectFeedback").arg(host).arg(port);
}

HttpsPeerPolicy SendReport::peerPolicy() const
{
    // A flag of its own is needed because a policy set by the caller may look just like a default
    // one.
    if (m_policySet)
        return m_policy;
    HttpsPeerPolicy policy;
    const QString caFile = configValue("feedback_ca_file").toString();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (certificates.isEmpty())
            logger.error(this) << "No certificate in" << caFile << "; the system's CAs are used";
        policy.setCaCertificates(certificates);
    }
    return policy;
}

void SendReport::setPeerPolicy(const HttpsPeerPolicy &policy)
{
    m_policy = policy;
    m_policySet = true;
}

void SendReport::addFiles(const QString &folder, const QString &nameFilter, const QString &entryPrefix)
{
    logger.debug(this) << "Zipping files from: " << folder << "File extension: " << nameFilter
                       << "Zipfile Entry: " << entryPrefix;
    // Subfolders are not entered, and a missing folder yields no entries. Each call appends, so
    // repeating one queues the same files twice.
    const QFileInfoList entries
        = QDir(folder).entryInfoList({ nameFilter }, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries)
        m_zipTool.files.append({ entryPrefix + entry.fileName(), entry.absoluteFilePath() });
}

void SendReport::send(const QString &description)
{
    logger.trace(this) << "send(garbage=" << description;
    // Checked before anything is written, so a refused call leaves the description and error text
    // of the running report intact.
    if (m_state != Idle) {
        logger.error(this) << "Already in progress exiting";
        return;
    }
    m_description = description;
    m_errorText.clear();
    // Set before start(), so that a ready signal emitted from within that call would not be
    // ignored.
    m_state = Zipping;
    m_zipTool.start();
}

void SendReport::onZipToolReady(bool failed)
{
    logger.trace(this) << Q_FUNC_INFO << failed;
    if (m_state != Zipping)
        return;
    m_archive = m_zipTool.archiveName();
    if (failed) {
        m_errorText = tr("Cannot pack the files of the report");
        // What stayed queued is dropped with the archive: a new report queues its own files.
        m_zipTool.files.clear();
        end(true);
        return;
    }

    m_form.clear();
    // The multi-argument arg() replaces all places in one pass, so a "%1" inside a value is left
    // as text.
    m_form.addField(QStringLiteral("deviceInfo"),
        QStringLiteral("%1;%2;%3;%4").arg(platformName, applicationName, accounts, version));
    m_form.addField(QStringLiteral("garbageInfo"), m_description);
    // The form also removes the archive when an upload is aborted.
    m_form.addFile(QStringLiteral("archive"), m_archive, QStringLiteral("application/octet-stream"), true);
    m_form.setPeerPolicy(peerPolicy());
    // Set before send() for the same reason as Zipping: the form's slots ignore signals in any
    // other state.
    m_state = Uploading;
    if (!m_form.send(feedbackUrl(), MultipartForm::POST, QString(), QString())) {
        m_errorText = tr("Another upload is still running");
        end(true);
    }
}

void SendReport::onMultipartFormSuccess()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_state == Uploading)
        end(false);
}

void SendReport::onMultipartFormFail()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_state != Uploading)
        return;
    m_errorText = m_form.errorText();
    end(true);
}

// Returns to Idle without emitting finished() itself; when idle it does nothing.
void SendReport::cancel()
{
    switch (m_state) {
    case Zipping:
        // onZipToolReady() has not stored the name yet, and removeArchive() below needs it to
        // delete a partly written archive.
        m_archive = m_zipTool.archiveName();
        m_zipTool.cancel();
        break;
    case Uploading:
        m_form.abort();
        break;
    default:
        return;
    }
    removeArchive();
    m_state = Idle;
}

void SendReport::end(bool failed)
{
    removeArchive();
    // The state is Idle before the signal goes out, so a slot connected to finished() can call
    // send() at once.
    m_state = Idle;
    emit finished(failed);
}

void SendReport::removeArchive()
{
    if (m_archive.isEmpty())
        return;
    // The form may have removed the file already, which is no error. The name is cleared even when
    // removal fails, so there is no second attempt.
    if (QFile::exists(m_archive) && !QFile::remove(m_archive))
        logger.error(this) << "Cannot remove" << m_archive;
    m_archive.clear();
}

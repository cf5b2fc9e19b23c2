#include "ServerDeletion.h"

#include "CryptFileDevice.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "IncomingMail.h"
#include "MimeMessage.h"
#include "NamedLogger.h"
#include "ProgressEvent.h"
#include "StoreDamage.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QScopedPointer>

#include <atomic>

static NamedLogger logger("ServerDeletion");

namespace {

std::atomic<bool> s_damageFound { false };

// A piece of a file read at a time.
const qint64 kReadPiece = 256 * 1024;

// Whether the stored file reads back whole, as the program reads it:
// decrypted with the application's key to the size the file holds.
bool readsBack(const QString &path, qint64 *bytesRead)
{
    QScopedPointer<QIODevice> device(MimeMessage::openAttachmentDevice(path));
    if (!device)
        return false;
    auto *encrypted = qobject_cast<CryptFileDevice *>(device.data());
    // Read as plain text only where it is no file of ours the key did not open.
    if (!encrypted && CryptFileDevice::hasCipherHeader(path))
        return false;
    if (encrypted && encrypted->isDamaged())
        return false;
    const qint64 size = device->size();
    QByteArray piece(int(qMin(kReadPiece, qMax<qint64>(size, 1))), Qt::Uninitialized);
    qint64 total = 0;
    for (qint64 got; (got = device->read(piece.data(), piece.size())) != 0;) {
        if (got < 0)
            return false;
        total += got;
    }
    *bytesRead += total;
    return total == size;
}

// Whether the message is still kept here (not removed completely since).
bool stillKept(DbManager *db, int emailId)
{
    bool ok = false;
    const Email email = db->emailRow(emailId, &ok);
    return !ok || (email.isValid() && !email.isCompletelyRemoved());
}

} // namespace

ServerDeletion::ServerDeletion(DbManager *db, int profileId, const QStringList &uids)
    : m_db(db)
    , m_profileId(profileId)
    , m_uids(uids)
{
    m_uids.removeDuplicates();
}

bool ServerDeletion::step(qint64 sliceBytes)
{
    qint64 read = 0;
    while (!m_stopped && m_next < m_uids.size() && (read < sliceBytes || read == 0)) {
        const QString uid = m_uids.at(m_next++);
        QString why;
        switch (decide(m_db, m_profileId, uid, &why, &read)) {
        case Verdict::Deletable:
            m_deletable << uid;
            break;
        case Verdict::NotOnServer:
            m_notOnServer << uid;
            break;
        case Verdict::Unread:
            logger.warn() << "the store cannot be read now; nothing is deleted from the server of profile"
                          << m_profileId << "in this run:" << why;
            m_stopped = true;
            break;
        case Verdict::Damaged:
            damageFound(m_profileId, why);
            m_stopped = true;
            break;
        }
    }
    return m_stopped || m_next >= m_uids.size();
}

QStringList ServerDeletion::deletable() const
{
    return m_stopped || m_next < m_uids.size() ? QStringList() : m_deletable;
}

ServerDeletion::Verdict ServerDeletion::decide(
    DbManager *db, int profileId, const QString &uid, QString *why, qint64 *bytesRead)
{
    qint64 read = 0;
    QString reason;
    // A statement that fails on a damaged page is damage (the driver found
    // and reported it); one that fails otherwise says nothing of the copy.
    const auto unread = [&](const QString &what) {
        reason = what;
        return StoreDamage::found() ? Verdict::Damaged : Verdict::Unread;
    };
    const Verdict verdict = [&] {
        bool ok = false;
        const QList<Uuid> records = DownloadRecords(db).records(profileId, uid, &ok);
        if (!ok)
            return unread(QStringLiteral("the download records of %1 do not read").arg(uid));
        if (records.isEmpty())
            return Verdict::NotOnServer;
        for (const Uuid &record : records) {
            if (record.deletedFromServer())
                return Verdict::NotOnServer;
        }
        for (const Uuid &record : records) {
            bool kept = false;
            if (record.emailId() != 0) {
                const Email email = db->emailRow(record.emailId(), &ok);
                if (!ok)
                    return unread(QStringLiteral("the message of %1 does not read").arg(uid));
                // A record names only a message that is there (its message's
                // removal clears the name).
                if (!email.isValid()) {
                    reason = QStringLiteral("the message %1 of %2 is not in the store").arg(record.emailId()).arg(uid);
                    return Verdict::Damaged;
                }
                kept = !email.isCompletelyRemoved();
                const QList<Attachment> attachments = db->attachmentsList(record.emailId(), &ok);
                if (!ok)
                    return unread(QStringLiteral("the attachments of %1 do not read").arg(uid));
                for (const Attachment &attachment : attachments) {
                    if (!kept || !attachment.isFetched())
                        continue;
                    const QString path = Utils::filesDirFilePath(attachment.relativeFilePath());
                    if (!readsBack(path, &read) && stillKept(db, record.emailId())) {
                        reason = QStringLiteral("the file %1 of %2 does not read back").arg(path, uid);
                        return Verdict::Damaged;
                    }
                }
            }
            // The raw download a message is kept as (a placeholder's, or one
            // too large to be shown); the message's removal removes it.
            if (kept && !record.mimeFile().trimmed().isEmpty()) {
                const QString path = IncomingMail::rawFilePath(profileId, record.mimeFile());
                if (!readsBack(path, &read) && stillKept(db, record.emailId())) {
                    reason = QStringLiteral("the raw download %1 of %2 does not read back").arg(path, uid);
                    return Verdict::Damaged;
                }
            }
        }
        // A reading that met damage without failing its statement.
        if (StoreDamage::found()) {
            reason = QStringLiteral("the store file is damaged");
            return Verdict::Damaged;
        }
        return Verdict::Deletable;
    }();
    if (why)
        *why = reason;
    if (bytesRead)
        *bytesRead += read;
    return verdict;
}

void ServerDeletion::damageFound(int profileId, const QString &why)
{
    logger.error() << "nothing is deleted from the mail servers any more:" << why;
    if (s_damageFound.exchange(true))
        return;
    // The store's own notice tells damage its driver found.
    if (StoreDamage::found())
        return;
    ProgressEvent::postIncomingError(profileId,
        QCoreApplication::translate("ServerDeletion",
            "A message kept here does not read back whole (%1). Its copy on the server may be the only intact one: "
            "nothing is deleted from the mail servers until the program is started again.")
            .arg(why));
}

bool ServerDeletion::deletionsAllowed()
{
    return !s_damageFound && !StoreDamage::found();
}

void ServerDeletion::reset()
{
    s_damageFound = false;
}

#pragma once

// Reading an account back from the store in a form two stores can be
// compared in, and running an import the way the wizard does.

#include "DownloadRecords.h"
#include "ExportFixture.h"
#include "ImportPageSelectContacts.h"
#include "ImportPageUnzipProgress.h"
#include "ImporterWorker.h"

#include <QCryptographicHash>
#include <QMap>
#include <QSignalSpy>
#include <QSqlQuery>

namespace ExportTest {

inline QByteArray storedFileBytes(const QString &relativePath)
{
    const QByteArray salt = PasswordHolder::deriveSalt(kAppPassword);
    CryptFileDevice file(Utils::filesDir() + relativePath, kAppPassword, salt);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// The SHA-1 of a stored file's content, read a piece at a time (a stored
// file may be larger than the test should hold in memory).
inline QByteArray storedFileHash(const QString &relativePath)
{
    const QByteArray salt = PasswordHolder::deriveSalt(kAppPassword);
    CryptFileDevice file(Utils::filesDir() + relativePath, kAppPassword, salt);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 got; (got = file.read(piece.data(), piece.size())) > 0;)
        hash.addData(piece.constData(), int(got));
    return hash.result().toHex();
}

inline QList<int> emailIds(RawStore &db, int profileId)
{
    QList<int> ids;
    QSqlQuery query(db.db());
    query.exec(QStringLiteral("SELECT id FROM email WHERE profile_id = %1 ORDER BY id").arg(profileId));
    while (query.next())
        ids << query.value(0).toInt();
    return ids;
}

// One message as text, every field the archive carries; keyed by its uuid.
inline QMap<QString, QString> describeAccount(RawStore &db, int profileId)
{
    QMap<QString, QString> out;
    for (int id : emailIds(db, profileId)) {
        const Email email = db.email(id);
        const Uuid uuid = DownloadRecords(&db).recordOf(profileId, id);
        QString folder;
        if (email.customFolderId() != 0)
            folder = db.customFolder(email.customFolderId()).name();
        QStringList lines;
        lines << "from " + email.fromAddress() << "subject " + email.subject() << "text " + email.emailText()
              << "html " + email.emailHtml() << "sent " + QString::number(email.sendingDate().toSecsSinceEpoch())
              << "received " + QString::number(email.receivedDate().toSecsSinceEpoch())
              << "importance " + QString::number(email.importance()) << "message-id " + email.hdrMessageId()
              << "in-reply-to " + email.hdrInReplyTo().join(' ') << "references " + email.hdrReferences().join(' ')
              << "type " + QString::number(email.type()) << "favorite " + QString::number(email.isMarked())
              << "deleted " + QString::number(email.isDeleted()) << "spam " + QString::number(email.isSpam())
              << "read " + QString::number(email.isRead()) << "folder " + folder;
        for (const Address &address : db.addressesList(id))
            lines << QStringLiteral("recipient %1 %2 <%3>").arg(address.type()).arg(address.alias(), address.address());
        // Files in name order: the import stores inline images first.
        QStringList files;
        for (const Attachment &attachment : db.attachmentsList(id)) {
            files << QStringLiteral("attachment %1 %2 %3")
                         .arg(attachment.type())
                         .arg(attachment.name(), QString::fromLatin1(storedFileHash(attachment.relativeFilePath())));
        }
        std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) { return a.mid(13) < b.mid(13); });
        lines << files;
        // An imported record keeps the archive's id apart from its row's own.
        QString uid = uuid.uuid();
        QSqlQuery imported(db.db());
        imported.exec(QStringLiteral("SELECT uid FROM imported_record WHERE record_id = %1").arg(uuid.id()));
        if (imported.next())
            uid = imported.value(0).toString();
        out.insert(uid.isEmpty() ? QStringLiteral("no uuid %1").arg(id) : uid, lines.join('\n'));
    }
    return out;
}

struct ImportRun
{
    bool finished = false;
    bool success = false;
    QStringList errors;
    QList<QPair<int, int>> createdFolders;
    QStringList importedFolders;
};

// Extracts the archive and imports everything in it into the account, as
// the wizard does with every item checked.
// parseLimit, when not 0, lowers the import's parser limit.
inline ImportRun importArchive(const QString &archive, const QString &tempParent, int profileId, qint64 parseLimit = 0)
{
    ImportRun run;
    ImportPageUnzipProgress unzip;
    unzip.setTempParent(tempParent);
    unzip.setArchivePath(archive);
    if (!unzip.extract()) {
        run.errors << QStringLiteral("Failed to extract archive");
        return run;
    }
    const QString dir = unzip.extractionDir();
    ImportPageSelectContacts contacts;
    contacts.loadContacts(dir);
    ImporterWorker worker;
    worker.setProfileId(profileId);
    worker.setDataDir(dir);
    worker.setContactsModel(contacts.model());
    worker.setImportContacts(QFileInfo::exists(dir + QStringLiteral("/Contacts/contacts.csv")));
    worker.setFolders(QDir(dir + QStringLiteral("/Messages")).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
    if (parseLimit > 0)
        worker.setParseLimit(parseLimit);
    QObject::connect(&worker, &ImporterWorker::importFinished, [&](bool ok) {
        run.finished = true;
        run.success = ok;
    });
    QObject::connect(&worker, &ImporterWorker::error, [&](const QString &text) { run.errors << text; });
    QObject::connect(&worker, &ImporterWorker::customFolderCreated,
        [&](int profile, int folder) { run.createdFolders << qMakePair(profile, folder); });
    QObject::connect(&worker, &ImporterWorker::folderImported, [&](int profile, int folder, bool standard) {
        run.importedFolders << QStringLiteral("%1 %2 %3").arg(profile).arg(folder).arg(standard ? "true" : "false");
    });
    worker.startProcessing();
    return run;
}

} // namespace ExportTest

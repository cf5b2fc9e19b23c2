#pragma once

#include "AsyncZipTool.h"
#include "IncomingMail.h"
#include "MimeMessage.h"
#include "Profile.h"
#include "Uuid.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

class DbManager;
class Email;
class QxtCsvModel;

// Writes one account-data archive: the checked contacts of the contacts
// model and the chosen messages, rebuilt from the store as plain MIME files,
// are written into a private temporary folder, packed into a zip and copied
// over the chosen archive path. Runs on the thread it was moved to; the
// whole run happens inside startProcessing().
//
// A message kept as its raw download (too large to be shown, or not
// decryptable) goes in as that download (KeptMessageFile), not as its rows.
// One whose download is gone cannot be carried whole: it is left out and
// named in an error, and the run does not end in success.
//
// The target is replaced only by renaming a complete copy over it once the
// copy's data are on disk (FileUtils::replaceDurably), so an existing
// archive survives any failure, a killed process or a power cut unchanged.
// The archive is the user's alone (mode 0600): it holds every chosen message
// in the clear.
// The temporary files (plain text of encrypted mail) are removed at the end
// of every run.
class ExporterWorker : public QObject
{
    Q_OBJECT

public:
    explicit ExporterWorker(QObject *parent = nullptr);
    ~ExporterWorker() override;

    void setArchivePath(const QString &path) { m_archivePath = path; }
    // Not owned; read on the worker's thread while its owner leaves it alone.
    void setContactsModel(QxtCsvModel *model) { m_contactsModel = model; }
    void setExportContacts(bool exportContacts) { m_exportContacts = exportContacts; }
    void setEmailIds(const QList<int> &ids) { m_emailIds = ids; }
    // Any thread: the run skips the messages not yet written.
    void forceStop();

    // Test and benchmark seams: the folder that receives the temporary
    // folder and the zip (default: the packer's private folder), and
    // whether the temporary folder is kept after a run.
    void setTempParent(const QString &folder);
    void setKeepTempFiles(bool keep) { m_keepTempFiles = keep; }
    QString tempDir() const { return m_tempDir; }

public slots:
    void startProcessing();
    // The packer's end; true when it failed.
    void onZipToolReady(bool failed);

signals:
    void progressChanged(const QString &text);
    void error(const QString &text);
    // Emitted before exportFinished when no message and no contact was chosen: no archive was written.
    void nothingExported();
    void exportFinished(bool success);

private:
    enum class PackResult { Packed, Nothing, Failed };

    bool connectToDb();
    bool exportContacts();
    bool exportMessages();
    bool writeMessages();
    QString folderName(const Email &email);
    // record: the message's download row, null when it cannot be read.
    MimeMessage createMimeMessage(const Email &email, const Uuid *record, bool *ok);
    bool writeKeptMessage(
        const Email &email, const Uuid &record, const IncomingMail::KeptRawFile &kept, const QString &folder);
    static QString describe(const Email &email);
    void reportNotWhole();
    QString createUuid(int profileId, int emailId);
    void storeNewUuids();
    PackResult packArchive();
    void addDataFolder(const QString &name);
    void addMessagesFolder(const QString &name);
    void addContactsFolder();
    bool copyArchive();
    void removeTempFiles();
    void finish(bool success);
    void fail(const QString &text);

    QString m_archivePath;
    QString m_tempParent;
    QString m_tempDir;
    QxtCsvModel *m_contactsModel = nullptr;
    bool m_exportContacts = false;
    QList<int> m_emailIds;
    DbManager *m_db = nullptr;
    QHash<int, Profile> m_profiles;
    QList<Uuid> m_newUuids;
    // The chosen messages that could not be carried whole (described).
    QStringList m_notWhole;
    std::atomic<int> m_stop { 0 };
    AsyncZipTool m_zipTool;
    bool m_zipFailed = false;
    bool m_keepTempFiles = false;
};

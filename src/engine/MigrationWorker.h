#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class CryptFileDevice;
class DbManager;

// Re-keys the store after the application password was changed, once at
// start-up before anything else opens it: the database (DbManager::migrateDb),
// then every stored file, read with the previous password and salt and
// written with the current ones. The app_settings flags db_migrated and
// files_migrated make the work resumable.
//
// The file store ("files") is re-keyed into a second tree ("files_") that
// then takes its place; the raw message files of every account are re-keyed
// in place. A kill at any moment loses nothing: a re-keyed copy appears under
// its final name in one rename, the original goes only after that, and the
// tree swap first moves everything still in "files" (files that already had
// the new key, files that open with neither key, files not re-keyed yet) into
// "files_", so removing "files" drops only files that have a copy there.
// files_migrated is set only when no file was left for a reason a later run
// can mend (a failed write) and every listing was read.
class MigrationWorker : public QObject
{
    Q_OBJECT
public:
    static const int kPageSize = 100;
    static const int kChunkSize = 819200;

    explicit MigrationWorker(QObject *parent = nullptr);

signals:
    void migrationStarted();
    void migrationFinished();
    void finished();

public slots:
    void start();

protected:
    // The file steps, overridable so tests can make one fail: opening a
    // re-keyed copy for writing, and moving a file to a name in one step
    // (replacing what is there), its data and the new name on disk
    // (FileUtils::replaceDurably).
    virtual bool openForWriting(CryptFileDevice *device);
    virtual bool replaceFile(const QString &from, const QString &to);
    // The re-keying copy of the database (DbManager::migrateDb).
    virtual bool migrateDatabase(DbManager &db);

private:
    enum class Outcome {
        Done, // re-keyed, or already under the new key
        Left, // missing, or opens with neither key: nothing a later run could do
        Retry, // a write failed: a later run must try again
    };

    // False when a later run has work left.
    bool migrateFileStore(DbManager &db);
    bool migrateAccountFiles(DbManager &db);
    Outcome migrateStoredFile(const QString &name, int index, int count);
    Outcome migrateInPlace(const QString &path, int index, int count);
    // Writes the re-keyed content of source into target (replaced when there).
    Outcome writeRekeyed(const QString &source, const QString &target, int index, int count);
    // Replaces "files" by "files_" when "files_" exists; false leaves both for the next start.
    bool swapTrees();
    // The whole re-keying is done (rekeyed: some of it in this run): the
    // previous password goes from the holder and the checker, then the
    // pending mark of settings.ini.
    void finishPasswordChange(DbManager *db, bool rekeyed);
};

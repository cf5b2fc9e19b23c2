#include "MigrationWorker.h"

#include "CryptFileDevice.h"
#include "DbManager.h"
#include "FileUtils.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "Utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

static NamedLogger logger("MigrationWorker");

namespace {

const QString kTempSuffix = QStringLiteral(".temp");

// The file store's folder and the second tree, without making either (the
// Utils getters create what they name).
QString storePath()
{
    return Utils::dataDir() + QStringLiteral("files");
}

QString stagingPath()
{
    return Utils::dataDir() + Utils::filesMigrationPrefix();
}

// "a/b/abc" for a stored name "abc".
QString fannedOut(const QString &name)
{
    return QStringLiteral("%1/%2/%3").arg(name.at(0)).arg(name.at(1)).arg(name);
}

// A stored name is one file name of at least two characters: anything else
// would lead out of its folder.
bool isStoredName(const QString &name)
{
    return name.size() >= 2 && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String("..");
}

bool opensWith(const QString &path, const QByteArray &password, const QByteArray &salt)
{
    CryptFileDevice device(path, password, salt);
    const bool ok = device.open(QIODevice::ReadOnly);
    device.close();
    return ok;
}

// The new key pair: the holder's current one (the start-up has loaded the
// previous pair beside it).
QByteArray newPassword()
{
    return PasswordHolder::instance()->currentPassword();
}

QByteArray newSalt()
{
    return PasswordHolder::instance()->currentSalt();
}

QByteArray oldPassword()
{
    return PasswordHolder::instance()->previousPassword();
}

QByteArray oldSalt()
{
    return PasswordHolder::instance()->previousSalt();
}

// Whether the file opens with the previous key. Without a previous password
// a file opens as plain text; an encrypted one must not pass for that, or
// its ciphertext would be stored under the new key.
bool opensWithOld(const QString &path)
{
    if (oldPassword().isEmpty() && CryptFileDevice::hasCipherHeader(path))
        return false;
    return opensWith(path, oldPassword(), oldSalt());
}

bool existsOrLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

MigrationWorker::MigrationWorker(QObject *parent)
    : QObject(parent)
{
}

void MigrationWorker::start()
{
    if (!DbManager::dbFileExists()) {
        // Nothing is stored, so nothing waits for the new key.
        finishPasswordChange(nullptr, false);
        emit finished();
        return;
    }
    {
        DbManager db;
        bool started = false;
        bool dbMigrated = true;
        bool filesMigrated = true;
        if (!DbManager::isMigrated()) {
            logger.debug(this) << "Db migration started";
            started = true;
            emit migrationStarted();
            // On failure no stored file is touched and db_migrated stays 0:
            // the next start tries again.
            dbMigrated = migrateDatabase(db) && db.setDbMigrated(1);
        }
        if (dbMigrated && !db.isFilesMigrated()) {
            if (!started) {
                started = true;
                emit migrationStarted();
            }
            logger.debug(this) << "Files migration started";
            bool complete = migrateFileStore(db);
            complete = migrateAccountFiles(db) && complete;
            filesMigrated = complete && db.setFilesMigrated(1);
            if (!complete)
                logger.error(this) << "Files migration left files for the next start";
        }
        // Also after an interrupted run whose flags are both set.
        const bool swapped = swapTrees();
        // The pending change ends only with the whole re-keying: until then
        // every start loads the previous password again and goes on here.
        if (dbMigrated && filesMigrated && swapped)
            finishPasswordChange(&db, started);
        if (started)
            emit migrationFinished();
        logger.debug(this) << "Migration finished";
        emit finished();
    }
}

void MigrationWorker::finishPasswordChange(DbManager *db, bool rekeyed)
{
    const bool pending = PasswordHolder::isPasswordChangePending();
    // A start cut off between the copy and its flag left db_migrated 0 in
    // the new file, and a change undone after it had cleared the flags left
    // them 0 under the old key: the database is in the current key either
    // way, and the flag says so with the rest.
    if ((pending || rekeyed) && db && !db->setDbMigrated(1))
        return;
    // Nothing is under the previous password any more: it leaves the checker
    // before the mark goes, so that a start cut off in between finds nothing
    // left to re-key and comes here again.
    if (!PasswordHolder::instance()->dropPreviousPassword()) {
        logger.error(this) << "Cannot drop the previous password from the checker file; tried again at the next start";
        return;
    }
    if (pending)
        PasswordHolder::clearPasswordChangePending();
}

bool MigrationWorker::migrateFileStore(DbManager &db)
{
    bool complete = true;
    for (int offset = 0;;) {
        bool ok = false;
        const QStringList page = db.filesForMigration(kPageSize, offset, &ok);
        logger.debug(this) << "Files for migration from" << QString::number(offset) << ":"
                           << QString::number(page.size()) << (ok ? "" : "(read failed)");
        // A page that cannot be read is not the end of the list.
        if (!ok)
            return false;
        if (page.isEmpty())
            break;
        for (int i = 0; i < page.size(); ++i) {
            if (migrateStoredFile(page.at(i), i, page.size()) == Outcome::Retry)
                complete = false;
        }
        offset += page.size();
        if (page.size() < kPageSize)
            break;
    }
    return complete;
}

bool MigrationWorker::migrateAccountFiles(DbManager &db)
{
    bool ok = false;
    // Every account's raw files, the inactive accounts' too.
    const QList<Profile> profiles = db.profilesList(&ok);
    if (!ok) {
        logger.error(this) << "Cannot read the accounts whose files to re-key";
        return false;
    }
    QStringList paths;
    for (const Profile &profile : profiles) {
        const QDir folder(Utils::profileDataDir(profile.id()));
        if (!folder.exists())
            continue;
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
        const QSet<QString> present(names.cbegin(), names.cend());
        for (const QString &name : names) {
            // The partial copy of a run that was cut off before its rename:
            // the file beside it is still the original.
            if (name.endsWith(kTempSuffix) && present.contains(name.chopped(kTempSuffix.size()))) {
                QFile::remove(folder.absoluteFilePath(name));
                continue;
            }
            paths << folder.absoluteFilePath(name);
        }
    }
    bool complete = true;
    for (int i = 0; i < paths.size(); ++i) {
        if (migrateInPlace(paths.at(i), i, paths.size()) == Outcome::Retry)
            complete = false;
    }
    return complete;
}

MigrationWorker::Outcome MigrationWorker::migrateStoredFile(const QString &name, int index, int count)
{
    if (!isStoredName(name)) {
        logger.error(this) << "Cannot find plain file " << name << "(not a stored file name)";
        return Outcome::Left;
    }
    const QString relative = fannedOut(name);
    const QString source = storePath() + QLatin1Char('/') + relative;
    const QString target = stagingPath() + QLatin1Char('/') + relative;

    if (!existsOrLink(source)) {
        if (existsOrLink(target))
            return Outcome::Done; // moved by an earlier run
        logger.error(this) << "Cannot find plain file " << source;
        return Outcome::Left;
    }
    if (existsOrLink(target)) {
        // An earlier run was cut off after the copy took its name: the copy is whole.
        if (!QFile::remove(source))
            logger.warn(this) << "Cannot remove the re-keyed original" << source;
        return Outcome::Done;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        logger.error(this) << "Cannot open cipher file " << target;
        return Outcome::Retry;
    }
    auto moveUnchanged = [&]() {
        if (replaceFile(source, target))
            return true;
        logger.error(this) << "Cannot move the file into the new tree" << source;
        return false;
    };
    if (!newPassword().isEmpty() && opensWith(source, newPassword(), newSalt())) {
        logger.debug(this) << "We already can open file with new password " << source;
        return moveUnchanged() ? Outcome::Done : Outcome::Retry;
    }
    if (!opensWithOld(source)) {
        logger.error(this) << "Cannot open plain file " << source << "; kept unchanged";
        return moveUnchanged() ? Outcome::Left : Outcome::Retry;
    }

    const QString temp = target + kTempSuffix;
    const Outcome written = writeRekeyed(source, temp, index, count);
    if (written == Outcome::Left)
        return moveUnchanged() ? Outcome::Left : Outcome::Retry;
    if (written == Outcome::Retry)
        return Outcome::Retry;
    if (!replaceFile(temp, target)) {
        logger.error(this) << "Cannot give the re-keyed copy its name" << target;
        QFile::remove(temp);
        return Outcome::Retry;
    }
    if (!QFile::remove(source))
        logger.warn(this) << "Cannot remove the re-keyed original" << source;
    return Outcome::Done;
}

MigrationWorker::Outcome MigrationWorker::migrateInPlace(const QString &path, int index, int count)
{
    if (!QFileInfo::exists(path)) {
        logger.error(this) << "Cannot find plain file " << path;
        return Outcome::Left;
    }
    if (!newPassword().isEmpty() && opensWith(path, newPassword(), newSalt())) {
        logger.debug(this) << "We already can open file with new password " << path;
        return Outcome::Done;
    }
    if (!opensWithOld(path)) {
        logger.error(this) << "Cannot open plain file " << path << "; kept unchanged";
        return Outcome::Left;
    }
    const QString temp = path + kTempSuffix;
    const Outcome written = writeRekeyed(path, temp, index, count);
    if (written != Outcome::Done)
        return written;
    // One rename puts the copy in the original's place: there is no moment
    // without a whole file under the name.
    if (!replaceFile(temp, path)) {
        logger.error(this) << "Cannot give the re-keyed copy its name" << path;
        QFile::remove(temp);
        return Outcome::Retry;
    }
    return Outcome::Done;
}

MigrationWorker::Outcome MigrationWorker::writeRekeyed(
    const QString &source, const QString &target, int index, int count)
{
    CryptFileDevice reader(source, oldPassword(), oldSalt());
    if (!opensWithOld(source) || !reader.open(QIODevice::ReadOnly)) {
        logger.error(this) << "Cannot open plain file " << source;
        return Outcome::Left;
    }
    if (existsOrLink(target))
        QFile::remove(target);
    CryptFileDevice writer(target, newPassword(), newSalt());
    if (!openForWriting(&writer)) {
        logger.error(this) << "Cannot open cipher file " << target;
        reader.close();
        QFile::remove(target);
        return Outcome::Retry;
    }
    logger.debug(this) << "Encrypting files " << QString::number(index) << "/" << QString::number(count);

    Outcome outcome = Outcome::Done;
    while (!reader.atEnd()) {
        const QByteArray chunk = reader.read(kChunkSize);
        if (chunk.isEmpty()) {
            logger.error(this) << "Cannot read plain file " << source << "; kept unchanged";
            outcome = Outcome::Left;
            break;
        }
        if (writer.write(chunk) != chunk.size()) {
            logger.error(this) << "Cannot write cipher file " << target;
            outcome = Outcome::Retry;
            break;
        }
    }
    if (outcome == Outcome::Done && !writer.flush()) {
        logger.error(this) << "Cannot write cipher file " << target;
        outcome = Outcome::Retry;
    }
    reader.close();
    writer.close();
    if (outcome != Outcome::Done)
        QFile::remove(target);
    return outcome;
}

bool MigrationWorker::swapTrees()
{
    const QString staging = stagingPath();
    if (!QFileInfo(staging).isDir())
        return true;
    const QString store = storePath();
    bool movedAll = true;

    // Whatever is still in "files" and has no copy in "files_" goes there as
    // it is; what has a copy there is dropped.
    if (QFileInfo(store).isDir()) {
        const QDir storeDir(store);
        QDirIterator it(
            store, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = storeDir.relativeFilePath(path);
            const QString target = staging + QLatin1Char('/') + relative;
            if (existsOrLink(target)) {
                if (!QFile::remove(path)) {
                    logger.error(this) << "Cannot remove" << path;
                    movedAll = false;
                }
                continue;
            }
            if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !replaceFile(path, target)) {
                logger.error(this) << "Cannot move the file into the new tree" << path;
                movedAll = false;
                continue;
            }
            logger.debug(this) << "Moved unchanged into the new tree:" << relative;
        }
    }
    // Partial copies of a run that was cut off beside their whole files.
    {
        QDirIterator it(
            staging, { QStringLiteral("*") + kTempSuffix }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (existsOrLink(path.chopped(kTempSuffix.size())))
                QFile::remove(path);
        }
    }
    if (!movedAll) {
        logger.error(this) << "The file store keeps both trees until the next start";
        return false;
    }
    if (QFileInfo::exists(store) && !QDir(store).removeRecursively()) {
        logger.error(this) << "Cannot remove the old file store" << store;
        return false;
    }
    if (!replaceFile(staging, store)) {
        logger.error(this) << "Cannot put the new file store in place" << staging;
        return false;
    }
    return true;
}

bool MigrationWorker::migrateDatabase(DbManager &db)
{
    return db.migrateDb();
}

bool MigrationWorker::openForWriting(CryptFileDevice *device)
{
    return device->open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool MigrationWorker::replaceFile(const QString &from, const QString &to)
{
    return FileUtils::replaceDurably(from, to);
}

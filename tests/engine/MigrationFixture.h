#pragma once

// A store to re-key after an application-password change, shared by the
// re-keying tests: file-store files listed by the database, raw message files
// of an active and an inactive account, one file already under the new key,
// one that opens with neither key and one listed but missing.

#include "CryptFileDevice.h"
#include "EngineTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>

namespace MigrationFixture {

const QByteArray kOld("old application secret");
const QByteArray kNew("new application secret");

inline QString storedPath(const QString &name)
{
    return Utils::dataDir() + QStringLiteral("files/%1/%2/%3").arg(name.at(0)).arg(name.at(1)).arg(name);
}

inline bool writeFile(const QString &path, const QByteArray &content, const QByteArray &password)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    CryptFileDevice file(path, password, PasswordHolder::deriveSalt(password));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    return written;
}

// The plaintext under the password; null when the file does not open with it.
inline QByteArray readFile(const QString &path, const QByteArray &password)
{
    CryptFileDevice file(path, password, PasswordHolder::deriveSalt(password));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray content = file.readAll();
    return content.isNull() ? QByteArray("") : content;
}

inline QByteArray rawBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the data folder but the database's, by path, with its bytes.
inline QMap<QString, QByteArray> snapshot()
{
    QMap<QString, QByteArray> files;
    const QString db = QFileInfo(DbManager::dbFilePath(QStringLiteral("db.dat"))).absolutePath();
    QDirIterator it(Utils::dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(db + QLatin1Char('/')))
            files.insert(path, rawBytes(path));
    }
    return files;
}

// The holder as the start-up leaves it after a password change: the previous
// pair beside the new one.
inline void changePassword(const QByteArray &from = kOld, const QByteArray &to = kNew)
{
    PasswordHolder *holder = PasswordHolder::instance();
    holder->setPassword(to);
    holder->setPreviousPassword(from);
}

struct Layout
{
    QMap<QString, QByteArray> storeFiles; // stored name -> plaintext, each to open with the new key
    QString corrupt; // a stored name whose file opens with neither key
    QByteArray corruptBytes;
    QString missing; // a stored name without a file
    QMap<QString, QByteArray> rawFiles; // absolute path -> plaintext
    int active = 0;
    int inactive = 0;
};

inline QString nameFor(int i)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex());
}

inline QByteArray contentFor(int i)
{
    // One file spans several copy chunks.
    if (i == 7)
        return QByteArray(2 * 1024 * 1024 + 33, 'L');
    return QByteArray::number(i).repeated(100 + i % 50);
}

// Builds the store under dbKey and its files under kOld (one under kNew);
// storeNames rows in all are listed by the database (one of them missing, one
// corrupt, one of them a signature image). Leaves both migration flags 0.
// Call changePassword() afterwards.
inline bool build(Layout *layout, int storeNames, const QByteArray &dbKey = kOld)
{
    using namespace EngineTest;
    PasswordHolder::instance()->setPassword(dbKey);
    QScopedPointer<Store> store(freshStore(dbKey));
    layout->active = addAccount(store.data(), "active@example.org", false, 2, {}, {});
    layout->inactive = addAccount(store.data(), "inactive@example.org", false, 2, {}, {});
    if (!layout->active || !layout->inactive)
        return false;
    if (!store->exec(
            QStringLiteral("UPDATE profile SET is_active_profile = 'false' WHERE id = %1").arg(layout->inactive))
        || !store->exec(
            QStringLiteral("INSERT INTO email(profile_id, subject, type) VALUES (%1, 'files', 0)").arg(layout->active))
        || !store->exec(QStringLiteral("INSERT INTO signatures(name, html) VALUES ('Sig', '<p>x</p>')")))
        return false;
    const QString emailId = store->rows(QStringLiteral("SELECT max(id) FROM email")).value(0);
    for (int i = 0; i < storeNames; ++i) {
        const QString name = nameFor(i);
        const QString statement = i == 1
            ? QStringLiteral("INSERT INTO signature_images(signature_id, relative_file_path, name) "
                             "VALUES (1, '%1', 'logo.png')")
                  .arg(name)
            : QStringLiteral("INSERT INTO attachment(email_id, relative_file_path, name, is_fetched, type) "
                             "VALUES (%1, '%2', 'f%3', 1, 1)")
                  .arg(emailId, name)
                  .arg(i);
        if (!store->exec(statement))
            return false;
        if (i == 3) {
            layout->missing = name;
            continue;
        }
        if (i == 4) {
            layout->corrupt = name;
            layout->corruptBytes = QByteArray(300, '\x5a');
            QDir().mkpath(QFileInfo(storedPath(name)).absolutePath());
            QFile file(storedPath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(layout->corruptBytes) != 300)
                return false;
            continue;
        }
        // One file already under the new key.
        if (!writeFile(storedPath(name), contentFor(i), i == 5 ? kNew : kOld))
            return false;
        layout->storeFiles.insert(name, contentFor(i));
    }
    // Raw message files: two of the active account (one already re-keyed), one of the inactive one.
    const QList<std::tuple<int, QString, QByteArray>> raw {
        { layout->active, QStringLiteral("0123456789abcdef0123456789abcdef"), kOld },
        { layout->active, QStringLiteral("fedcba9876543210fedcba9876543210"), kNew },
        { layout->inactive, QStringLiteral("00112233445566778899aabbccddeeff"), kOld },
    };
    int i = 1000;
    for (const auto &[account, name, key] : raw) {
        const QString path = Utils::profileDataDir(account) + QLatin1Char('/') + name;
        const QByteArray content = contentFor(i++);
        if (!writeFile(QDir::cleanPath(path), content, key))
            return false;
        layout->rawFiles.insert(QDir::cleanPath(path), content);
    }
    return store->setDbMigrated(0) && store->setFilesMigrated(0);
}

// What is wrong after a finished re-keying, one line per fault; empty when
// every file opens with the key (the new one unless said), the corrupt one
// is unchanged, nothing is left over and both flags are set. The flags are
// read with the holder's current password.
inline QStringList faults(const Layout &layout, const QByteArray &key = kNew)
{
    QStringList out;
    for (auto it = layout.storeFiles.cbegin(); it != layout.storeFiles.cend(); ++it) {
        if (readFile(storedPath(it.key()), key) != it.value())
            out << QStringLiteral("store file not under the key: %1").arg(it.key());
    }
    for (auto it = layout.rawFiles.cbegin(); it != layout.rawFiles.cend(); ++it) {
        if (readFile(it.key(), key) != it.value())
            out << QStringLiteral("raw file not under the key: %1").arg(it.key());
    }
    if (rawBytes(storedPath(layout.corrupt)) != layout.corruptBytes)
        out << QStringLiteral("corrupt file changed or lost");
    if (QFileInfo::exists(Utils::dataDir() + Utils::filesMigrationPrefix()))
        out << QStringLiteral("the second tree is left");
    const QMap<QString, QByteArray> files = snapshot();
    for (const QString &path : files.keys()) {
        if (path.endsWith(QLatin1String(".temp")))
            out << QStringLiteral("partial copy left: %1").arg(path);
    }
    EngineTest::Store store;
    const QString flags = store.rows(QStringLiteral("SELECT db_migrated, files_migrated FROM app_settings")).value(0);
    if (flags != QLatin1String("1|1"))
        out << QStringLiteral("flags %1").arg(flags);
    return out;
}

} // namespace MigrationFixture

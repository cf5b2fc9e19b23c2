/*
 * Keeps an account's key pairs in one XML file and shares them in memory. A KeyStore is a handle
 * on data cached under the normalized user name, so handles of one account see the same keys. load
 * fills the data from the file, and save writes it back after a change or an import. An account
 * password change is staged beside the file, then committed or abandoned; load settles one that
 * was cut off. One recursive mutex guards handles, cache and settings.
 */
#include "KeyStore.h"

#include "FileUtils.h"
#include "KeyPem_p.h"
#include "KeyStoreData.h"
#include "KeyStoreLoader.h"
#include "KeyStoreWriter.h"
#include "NamedLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

// QXmlSimpleReader is deprecated in Qt 5, so the warning is switched off before its header is
// included and stays off for its use below.
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlSimpleReader>

static NamedLogger logger("KeyStore");

namespace {

const QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The execute bit is what lets the owner enter the folder.
const QFileDevice::Permissions kDirMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// State shared by all handles, reached only with mutex() held. The cache key is the normalized
// user name, and knownPasswords has the latest addition first.
struct Statics
{
    QString keysDir;
    QHash<QString, QSharedPointer<KeyStoreData>> cache;
    QStringList knownPasswords;
};

// Never destroyed: handles held by other static objects may still be
// released while the process exits.
Statics &statics()
{
    static Statics *s = new Statics;
    return *s;
}

// Keeps a name from leading out of the keys folder once it is joined to the path: separators of
// both styles and the two dot names are refused.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

KeyStore::KeyStore() = default;
KeyStore::KeyStore(const KeyStore &other)
{
    // Another thread may be loading or unloading the other handle, so its pointer is read under
    // the lock.
    QMutexLocker locker(mutex());
    m_d = other.m_d;
}
KeyStore &KeyStore::operator=(const KeyStore &other)
{
    QMutexLocker locker(mutex());
    m_d = other.m_d;
    return *this;
}
KeyStore::~KeyStore()
{
    QMutexLocker locker(mutex());
    m_d.reset();
}

// Recursive because locked methods call one another: changePassword calls save, which reaches
// keysDir through ownFilePath, and each of them locks.
QRecursiveMutex *KeyStore::mutex()
{
    static QRecursiveMutex *m = new QRecursiveMutex; // never destroyed, see statics()
    return m;
}

QString KeyStore::defaultKeysDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/keys");
}

QString KeyStore::keysDir()
{
    QMutexLocker locker(mutex());
    if (statics().keysDir.isEmpty())
        statics().keysDir = defaultKeysDir();
    return statics().keysDir;
}

// Paths are worked out anew at each use, so stores that are already loaded will save into the new
// folder. An empty value brings back the default at the next keysDir call.
void KeyStore::setKeysDir(const QString &dir)
{
    QMutexLocker locker(mutex());
    statics().keysDir = dir;
}

QStringList KeyStore::knownPasswords()
{
    QMutexLocker locker(mutex());
    return statics().knownPasswords;
}

// The caller holds the lock. A password that is already known keeps its place in the list.
void KeyStore::rememberPassword(const QString &password)
{
    QStringList &known = statics().knownPasswords;
    if (!known.contains(password))
        known.prepend(password);
}

QString KeyStore::normalizeUserName(const QString &address)
{
    const QString lower = address.toLower();
    QString local = lower;
    local.remove(QRegularExpression(QStringLiteral("@.*$"), QRegularExpression::DotMatchesEverythingOption));
    local = local.simplified().remove(QLatin1Char('.'));
    QString domain = lower;
    domain.remove(QRegularExpression(QStringLiteral("^.*@"), QRegularExpression::DotMatchesEverythingOption));
    domain = domain.simplified();
    return local + QLatin1Char('@') + domain;
}

QString KeyStore::fileNameFor(const QString &address)
{
    QString name = normalizeUserName(address);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    name.replace(QLatin1Char('@'), QLatin1String("_at_"));
    return name + QStringLiteral(".kst");
}

// Several handles can share data that one of them has unloaded; the discarded flag makes the
// others count as unloaded too. The caller holds the lock.
bool KeyStore::isLoadedLocked() const
{
    return m_d && !m_d->discarded;
}

bool KeyStore::isLoaded() const
{
    QMutexLocker locker(mutex());
    return isLoadedLocked();
}

// False means that no keys came from a file, but the handle is then still loaded, with an empty
// store. True includes a damaged file of which only the first keys could be read.
bool KeyStore::load(const QString &userName, const QString &password)
{
    logger.trace() << "load(): userName=" << userName;
    QMutexLocker locker(mutex());
    const QString name = normalizeUserName(userName);
    if (isLoadedLocked() && m_d->name == name)
        return true;

    Statics &s = statics();
    const QSharedPointer<KeyStoreData> cached = s.cache.value(name);
    // The account is in memory already: the handle joins the shared data and the file isn't read
    // again.
    if (cached) {
        m_d = cached;
        return true;
    }
    m_d = QSharedPointer<KeyStoreData>::create();
    m_d->name = name;
    m_d->userName = userName;
    m_d->password = password;
    // Cached before the file is read, so that even after a failed read the account's handles share
    // one set of data.
    s.cache.insert(name, m_d);

    logger.debug() << "load(): passwords.size()=" << s.knownPasswords.size();
    rememberPassword(password);

    // filePath creates a missing file, so the test below fails only when that wasn't possible. The
    // new file is empty and is read as an empty store.
    const QString path = filePath();
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    // Has to come before the read, since it may put the staged copy in the file's place.
    settleStagedFile(path, password);

    QStringList corrupted;
    int added = 0;
    bool complete = false;
    if (!readFile(path, &corrupted, &added, &complete)) {
        logger.error() << "load(): cannot read" << path << "; the file is left as it is";
        // Tells save to set the file aside before the first write instead of replacing it.
        m_d->fileUnread = true;
        return false;
    }
    m_d->corruptedKeys = corrupted;
    if (!complete) {
        // Writing back now would drop whatever follows the fault.
        logger.error() << "load(): the key store is damaged; kept" << added << "key(s) read before the fault,"
                       << "the file is left as it is:" << path;
        m_d->fileUnread = true;
        return true;
    }
    save(path);
    return true;
}

// False only says that the file couldn't be opened. Faults in its content are reported through
// complete.
bool KeyStore::readFile(const QString &path, QStringList *corrupted, int *added, bool *complete)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger.error() << "readFile(): cannot open" << path << file.errorString();
        return false;
    }
    readData(file.readAll(), corrupted, added, complete);
    return true;
}

void KeyStore::readData(const QByteArray &content, QStringList *corrupted, int *added, bool *complete)
{
    // An empty or blank file counts as complete, which lets a file just created by filePath load
    // without an error.
    if (content.trimmed().isEmpty()) {
        // A new, empty store.
        *complete = true;
        return;
    }
    // The loader adds keys to this store while the parser runs, so those before a fault are
    // already in when parsing stops.
    KeyStoreLoader loader(this);
    QXmlSimpleReader reader;
    reader.setContentHandler(&loader);
    reader.setErrorHandler(&loader);
    QXmlInputSource source;
    source.setData(content);
    // Well-formed XML isn't enough: with a root element other than "keystore" the content counts
    // as incomplete.
    const bool parsed = reader.parse(&source);
    *corrupted = loader.corruptedKeys();
    *added = loader.addedKeys();
    *complete = parsed && loader.rootElement() == QLatin1String("keystore");
    if (!parsed)
        logger.error() << "readData(): XML error" << loader.parseError();
}

QList<QSslKey> KeyStore::privateKeys() const
{
    QMutexLocker locker(mutex());
    QList<QSslKey> keys;
    if (!isLoadedLocked())
        return keys;
    keys.reserve(m_d->keys.size());
    for (const Key &key : qAsConst(m_d->keys))
        keys.append(key.privateKey);
    return keys;
}

// The first key is the current one, because addKey sorts by time with the newest first and
// addKeyPair puts its pair in front.
QSslKey KeyStore::publicKey() const
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked() || m_d->keys.isEmpty())
        return QSslKey();
    return m_d->keys.first().publicKey;
}

QString KeyStore::password() const
{
    QMutexLocker locker(mutex());
    return isLoadedLocked() ? m_d->password : QString();
}

QString KeyStore::normalizedUserName() const
{
    QMutexLocker locker(mutex());
    return isLoadedLocked() ? m_d->name : QString();
}

QString KeyStore::accountName() const
{
    QMutexLocker locker(mutex());
    return isLoadedLocked() ? m_d->userName : QString();
}

QDateTime KeyStore::currentKeyTime() const
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked() || m_d->keys.isEmpty())
        return QDateTime();
    return m_d->keys.first().generatedTime;
}

QStringList KeyStore::corruptedKeys() const
{
    QMutexLocker locker(mutex());
    return isLoadedLocked() ? m_d->corruptedKeys : QStringList();
}

bool KeyStore::changePassword(const QString &newPassword)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked()) {
        logger.error() << "changePassword(): Failed to change password";
        return false;
    }
    // save protects the keys under the password in the shared data, so the new one is set first
    // and the old one put back when the write fails. Otherwise memory and file would disagree.
    const QString oldPassword = m_d->password;
    m_d->password = newPassword;
    // The file's keys are protected under the password: protect them anew.
    if (!save(filePath())) {
        m_d->password = oldPassword;
        return false;
    }
    rememberPassword(newPassword);
    return true;
}

// Lies in the same folder as the store, so putting it in place is a rename and not a copy.
QString KeyStore::stagedPath(const QString &path)
{
    return path + QStringLiteral(".next");
}

namespace {

// Whether every private key of a key-store text opens with the password (a
// store without keys opens with any).
bool keysOpenWith(const QByteArray &content, const QString &password)
{
    QXmlStreamReader xml(content);
    // Remembers that at least one key opened. A text that breaks off after such a key still counts
    // as opening, while one with an error before any key doesn't; that includes an empty file.
    bool any = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("private-key"))
            continue;
        const QByteArray pem = xml.readElementText().trimmed().toLatin1();
        if (KeyPem::readPrivateKey(pem, password.toLatin1()).isNull())
            return false;
        any = true;
    }
    return !xml.hasError() || any;
}

// ok tells a file that can't be opened from one that is empty.
QByteArray fileBytes(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// A key-store file counts as written once it has its name, also when its
// folder could not be synced after (logged).
bool replaceWith(const QString &from, const QString &to)
{
    bool renamed = false;
    FileUtils::replaceDurably(from, to, &renamed);
    return renamed;
}

bool writeKeyStoreFile(const QString &path, const QByteArray &xml)
{
    bool renamed = false;
    FileUtils::writeFileDurably(path, xml, &renamed);
    return renamed;
}

} // namespace

// Settles a password change that was cut off. The password given to load decides: the copy that
// opens with it is the one that stays. The current file is tried first, so a staged copy is used
// only when the current one doesn't open.
void KeyStore::settleStagedFile(const QString &path, const QString &password)
{
    const QString staged = stagedPath(path);
    if (!QFileInfo::exists(staged))
        return;
    bool read = false;
    const QByteArray current = fileBytes(path, &read);
    if (read && keysOpenWith(current, password)) {
        // The change did not reach the account's rows, or was completed.
        QFile::remove(staged);
        return;
    }
    const QByteArray next = fileBytes(staged, &read);
    if (read && keysOpenWith(next, password)) {
        logger.warn() << "load(): a password change cut off after the rows were written is completed:" << path;
        if (!replaceWith(staged, path))
            logger.error() << "load(): cannot put the re-keyed key store in place:" << path;
        return;
    }
    // Nothing is removed or renamed here, so both copies remain on disk.
    logger.error() << "load(): neither the key store nor its re-keyed copy opens with the account's password:" << path;
}

// First step of a password change: writes a copy under the new password beside the file and leaves
// the file and the shared data as they are. An account without a key store needs no step and gives
// true.
bool KeyStore::stageAccountPassword(const QString &userName, const QString &oldPassword, const QString &newPassword)
{
    QMutexLocker locker(mutex());
    KeyStore store;
    const QString name = normalizeUserName(userName);
    const QSharedPointer<KeyStoreData> cached = statics().cache.value(name);
    // Live data is preferred to the file, so a loaded store is staged with the keys it holds now.
    if (cached && !cached->discarded) {
        store.m_d = cached;
    } else {
        const QString fileName = fileNameFor(userName);
        if (!isPlainFileName(fileName) || !QFile::exists(QDir(keysDir()).absoluteFilePath(fileName)))
            return true;
        if (!store.load(userName, oldPassword) || !store.isLoadedLocked()) {
            logger.error() << "stageAccountPassword(): cannot read the key store of" << name;
            return false;
        }
    }
    const QString path = store.ownFilePath();
    if (path.isEmpty())
        return false;
    // Works on a copy, because the other handles must keep the old password until the commit.
    KeyStoreData next = *store.m_d;
    next.password = newPassword;
    QByteArray xml;
    if (!KeyStoreWriter::write(next, true, &xml))
        return false;
    if (!writeKeyStoreFile(stagedPath(path), xml)) {
        logger.error() << "stageAccountPassword(): cannot write" << stagedPath(path);
        return false;
    }
    return true;
}

// Second step of a password change: puts the staged copy in place and moves the loaded data to the
// new password. A missing staged file isn't an error here.
bool KeyStore::commitAccountPassword(const QString &userName, const QString &newPassword)
{
    QMutexLocker locker(mutex());
    const QString fileName = fileNameFor(userName);
    if (!isPlainFileName(fileName))
        return false;
    const QString path = QDir(keysDir()).absoluteFilePath(fileName);
    const QString staged = stagedPath(path);
    bool ok = !QFileInfo::exists(staged) || replaceWith(staged, path);
    const QSharedPointer<KeyStoreData> cached = statics().cache.value(normalizeUserName(userName));
    // Loaded data must take the new password too, or the next save would protect the file under
    // the old one again. In the last statement save stands before ok, so it runs even when the
    // rename has failed.
    if (cached && !cached->discarded) {
        KeyStore store;
        store.m_d = cached;
        cached->password = newPassword;
        rememberPassword(newPassword);
        // Keys added since the staging are written too.
        ok = store.save(path) && ok;
    }
    if (!ok)
        logger.error() << "commitAccountPassword(): the key store is put under the new password at the next start";
    return ok;
}

// Undoes the staging. The file and the shared data never received the new password, so removing
// the copy is enough.
void KeyStore::abandonAccountPassword(const QString &userName)
{
    QMutexLocker locker(mutex());
    const QString fileName = fileNameFor(userName);
    if (isPlainFileName(fileName))
        QFile::remove(stagedPath(QDir(keysDir()).absoluteFilePath(fileName)));
}

bool KeyStore::hasUnreadableKeys() const
{
    QMutexLocker locker(mutex());
    return isLoadedLocked() && (m_d->fileUnread || !m_d->corruptedKeys.isEmpty());
}

// Keeps the list sorted with the newest first and refuses a key it already has. Equal times keep
// their order of arrival: with times 30, 20, 10 a new 20 goes in at index 2. Nothing is saved;
// that is left to the caller.
bool KeyStore::addKey(const Key &key)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked())
        return false;
    QList<Key> &keys = m_d->keys;
    if (keys.contains(key))
        return false;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys.at(i).generatedTime < key.generatedTime) {
            keys.insert(i, key);
            return true;
        }
    }
    keys.append(key);
    return true;
}

bool KeyStore::addKeyPair(const QSslKey &publicKey, const QSslKey &privateKey)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked()) {
        logger.error() << "addKeyPair(): the key store is not loaded";
        return false;
    }
    // Goes to the front, since a pair stamped with the present time is meant to be the current
    // one. It stays in memory even when the save fails.
    m_d->keys.prepend(Key(QDateTime::currentDateTime(), privateKey, publicKey));
    return save(filePath());
}

bool KeyStore::containsPublicKey(const QSslKey &key)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked())
        return false;
    // Uses ownFilePath, because filePath would create the missing file that is being tested for.
    const QString path = ownFilePath();
    if (path.isEmpty() || !QFile::exists(path)) {
        Statics &s = statics();
        // The cache may hold newer data under the same name, which must stay. Once the entry is
        // gone, a load by a fresh handle starts from the disk.
        if (s.cache.value(m_d->name) == m_d)
            s.cache.remove(m_d->name);
        return false;
    }
    for (const Key &stored : qAsConst(m_d->keys)) {
        logger.trace() << "containsPublicKey(): sslPublicKey in keyStore" << stored.publicKey.toPem();
        logger.trace() << "containsPublicKey(): sslPublicKey on server" << key.toPem();
        if (stored.publicKey == key)
            return true;
    }
    return false;
}

// The text that the upload encrypts. It differs from the file's content, as the writer gets false
// here and true in save.
QString KeyStore::toXml() const
{
    QMutexLocker locker(mutex());
    QByteArray xml;
    if (!isLoadedLocked() || !KeyStoreWriter::write(*m_d, false, &xml))
        return QString();
    return QString::fromUtf8(xml);
}

// Moves a file that wasn't read in full out of the way under the first free name: ".damaged", then
// ".damaged.2", ".damaged.3" and so on, so an earlier one isn't overwritten.
bool KeyStore::setAsideUnreadFile(const QString &path)
{
    if (!QFile::exists(path))
        return true;
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged.%1").arg(n);
    if (!QFile::rename(path, aside)) {
        logger.error() << "save(): cannot set the damaged key store aside:" << path;
        return false;
    }
    logger.error() << "save(): the damaged key store was kept as" << aside;
    return true;
}

bool KeyStore::save(const QString &path)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked()) {
        logger.error() << "save(): the key store is not loaded";
        return false;
    }
    if (path.isEmpty()) {
        logger.error() << "save(): no path";
        return false;
    }
    QByteArray xml;
    // The text is made before the disk is touched, so a failure here leaves the existing file as
    // it was.
    if (!KeyStoreWriter::write(*m_d, true, &xml)) {
        logger.error() << "save(): nothing written to" << path;
        return false;
    }
    // Absolute paths are compared because path may also be an export target; only the account's
    // own file can be the damaged one that must be kept.
    const bool ownFile = QFileInfo(path).absoluteFilePath() == QFileInfo(ownFilePath()).absoluteFilePath();
    if (ownFile && m_d->fileUnread) {
        if (!setAsideUnreadFile(path))
            return false;
        m_d->fileUnread = false;
    }
    if (!writeKeyStoreFile(path, xml)) {
        logger.error() << "save(): cannot write" << path;
        return false;
    }
    return true;
}

// Writes the same form as the account's own file, with the keys under the store's current
// password.
bool KeyStore::exportTo(const QString &path)
{
    return save(path);
}

bool KeyStore::importFrom(const QString &path)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked()) {
        logger.error() << "importFrom(): the key store is not loaded";
        return false;
    }
    // The shared data always holds at least the keys of the account's own file
    // (it was read at load and every change since was written), so the merge
    // starts there and every handle of the account sees its result.
    QStringList corrupted;
    int added = 0;
    bool complete = false;
    if (!readFile(path, &corrupted, &added, &complete))
        return false;
    return mergeRead(corrupted, added, complete, path);
}

bool KeyStore::importFromData(const QByteArray &content)
{
    QMutexLocker locker(mutex());
    if (!isLoadedLocked()) {
        logger.error() << "importFromData(): the key store is not loaded";
        return false;
    }
    QStringList corrupted;
    int added = 0;
    bool complete = false;
    readData(content, &corrupted, &added, &complete);
    return mergeRead(corrupted, added, complete, QStringLiteral("(data)"));
}

// Common end of both imports. The keys themselves are in the store already; this adds the
// unreadable ones, without repeats, and saves.
bool KeyStore::mergeRead(const QStringList &corrupted, int added, bool complete, const QString &source)
{
    for (const QString &text : qAsConst(corrupted)) {
        if (!m_d->corruptedKeys.contains(text))
            m_d->corruptedKeys.append(text);
    }
    logger.info() << added << " key(s) has been loaded";
    if (!complete)
        logger.error() << "importFrom(): not a complete key store:" << source;
    // Saved even after an incomplete read, so the keys that were found are kept. The result is
    // true only when the source was complete as well.
    const bool saved = save(filePath());
    return saved && complete;
}

// Only works out the path and touches nothing on disk. The caller holds the lock and must have
// checked that m_d is set.
QString KeyStore::ownFilePath() const
{
    const QString name = fileNameFor(m_d->name);
    if (!isPlainFileName(name)) {
        logger.error() << "the account name does not make a file name:" << m_d->name;
        return QString();
    }
    return QDir(keysDir()).absoluteFilePath(name);
}

// Besides giving the path it prepares the disk: the folder and an empty file are made when
// missing. Callers that must not create anything use ownFilePath.
QString KeyStore::filePath() const
{
    QMutexLocker locker(mutex());
    if (!m_d)
        return QString();
    QDir dir(keysDir());
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        logger.error() << "Cannot make KeysDir: " << dir.absolutePath();
    }
    // A folder made by mkpath gets the process's default rights, so they are narrowed to the owner
    // afterwards; the same goes for a folder that was there before.
    if (dir.exists() && QFile::permissions(dir.absolutePath()) != kDirMode
        && !QFile::setPermissions(dir.absolutePath(), kDirMode)) {
        logger.warn() << "filePath(): cannot restrict the keys folder to its owner:" << dir.absolutePath();
    }
    const QString path = ownFilePath();
    if (path.isEmpty())
        return QString();
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            // Set while the file is still empty, before any key is written.
            file.setPermissions(kFileMode);
            file.close();
        } else {
            logger.error() << "Cannot create file: " << path;
        }
    }
    return path;
}

// A loaded handle removes its own file and ignores both arguments. Otherwise fileName is looked up
// in the given folder, or in the default one when that is empty. A file that doesn't exist counts
// as removed.
bool KeyStore::deleteKeys(const QString &fileName, const QString &keysDir)
{
    logger.trace() << "deleteKeys(): begin";
    // One hold of the lock: nothing can load or unload the handle between the
    // look at its state and the removal.
    QMutexLocker locker(mutex());
    bool result = true;
    if (isLoadedLocked()) {
        const QString path = ownFilePath();
        if (!path.isEmpty() && QFile::exists(path)) {
            logger.debug() << "removing " << path;
            result = QFile::remove(path);
        }
        // Comes after the removal, because ownFilePath needs the data that unload lets go.
        unload();
    } else {
        logger.trace() << "KeyStore is Null for account" << QString();
        if (!fileName.isEmpty()) {
            if (!isPlainFileName(fileName)) {
                logger.error() << "deleteKeys(): not a file name of the keys folder:" << fileName;
                result = false;
            } else {
                const QString dir = keysDir.isEmpty() ? defaultKeysDir() : keysDir;
                const QString path = QDir(dir).absoluteFilePath(fileName);
                if (QFile::exists(path)) {
                    logger.debug() << "removing possible keystore file:" << path;
                    result = QFile::remove(path);
                }
            }
        }
    }
    logger.trace() << "deleteKeys(): end";
    return result;
}

void KeyStore::unload()
{
    QMutexLocker locker(mutex());
    if (!m_d)
        return;
    Statics &s = statics();
    if (s.cache.value(m_d->name) == m_d)
        s.cache.remove(m_d->name);
    // Reaches the other handles of the account, which still hold this data and from now on report
    // that they aren't loaded.
    m_d->discarded = true;
    m_d.reset();
}

// Handles keep their pointers but count as unloaded until they load again, which then reads from
// the disk.
void KeyStore::unloadAll()
{
    QMutexLocker locker(mutex());
    Statics &s = statics();
    for (const QSharedPointer<KeyStoreData> &data : qAsConst(s.cache))
        data->discarded = true;
    s.cache.clear();
}

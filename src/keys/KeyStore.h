#pragma once

#include "Key.h"

#include <QDateTime>
#include <QList>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QSslKey>
#include <QString>
#include <QStringList>

struct KeyStoreData;

// A handle on one account's RSA key pairs, kept in the XML key-store file
// "<normalised address>.kst" of the keys folder. Every handle of an account
// shares one reference-counted data object of a process-wide cache, so a
// handle never points at freed data: once its data is unloaded it simply
// counts as not loaded. All shared state is guarded by mutex().
//
// In the file written here the private keys are passphrase-protected PEM
// under the key-store password when there is one; toXml() gives the plain
// form used for the copy that goes to the home server (it is encrypted as a
// whole there).
class KeyStore
{
public:
    KeyStore();
    KeyStore(const KeyStore &other);
    KeyStore &operator=(const KeyStore &other);
    ~KeyStore();

    bool load(const QString &userName, const QString &password);
    bool isLoaded() const;

    QList<QSslKey> privateKeys() const;
    QSslKey publicKey() const;
    QString password() const;
    QString normalizedUserName() const;
    QString accountName() const;
    QDateTime currentKeyTime() const;
    QStringList corruptedKeys() const;

    // Sets the key-store password and rewrites the file under it (a copy
    // written aside that then takes the file's place); on failure the store
    // keeps its password and the file stays as it was.
    bool changePassword(const QString &newPassword);
    // The key store of an account follows the password of its incoming
    // server row, with which every start opens it. A change of that password
    // goes in three steps, so that whatever step a crash cuts off, the file
    // opens with the password the rows hold:
    // stage: writes the store (the one in memory, otherwise the file read
    //   with oldPassword) under newPassword beside the file ("<file>.next");
    //   the file itself stays as it is. True when that is written, or when
    //   the account has no key store.
    // commit (after the rows hold newPassword): the staged file takes the
    //   file's place and the store in memory takes newPassword.
    // abandon (the rows keep the old password): the staged file goes.
    // load() settles a staged file left by a crash: the file that opens with
    // the password given to it stays.
    static bool stageAccountPassword(const QString &userName, const QString &oldPassword, const QString &newPassword);
    static bool commitAccountPassword(const QString &userName, const QString &newPassword);
    static void abandonAccountPassword(const QString &userName);
    // Private keys of this store that its password does not open (kept in
    // the file as they are), or a file that could not be read: encrypted
    // mail of the account may not decrypt.
    bool hasUnreadableKeys() const;
    bool addKey(const Key &key);
    bool addKeyPair(const QSslKey &publicKey, const QSslKey &privateKey);
    bool containsPublicKey(const QSslKey &key);

    bool save(const QString &path);
    QString toXml() const;
    bool exportTo(const QString &path);
    bool importFrom(const QString &path);
    // The same merge from the text of a key-store file held in memory.
    bool importFromData(const QByteArray &content);
    bool deleteKeys(const QString &fileName, const QString &keysDir);
    QString filePath() const;

    void unload();
    static void unloadAll();

    static QString fileNameFor(const QString &address);
    static QString normalizeUserName(const QString &address);

    static QString keysDir();
    static void setKeysDir(const QString &dir);
    static QString defaultKeysDir();
    static QStringList knownPasswords();
    static QRecursiveMutex *mutex();

private:
    bool isLoadedLocked() const;
    QString ownFilePath() const;
    bool readFile(const QString &path, QStringList *corrupted, int *added, bool *complete);
    void readData(const QByteArray &content, QStringList *corrupted, int *added, bool *complete);
    bool mergeRead(const QStringList &corrupted, int added, bool complete, const QString &source);
    bool setAsideUnreadFile(const QString &path);
    static QString stagedPath(const QString &path);
    static void settleStagedFile(const QString &path, const QString &password);
    static void rememberPassword(const QString &password);

    QSharedPointer<KeyStoreData> m_d;
};

#pragma once

// A generated mail account in the encrypted store, for the message-store
// benchmarks: account 1 with its standard folders, two user folders, Trash
// and Spam; realistic subjects and senders, 2 KB text bodies (half of them
// with an HTML body too), 1-3 recipients, some attachments and inline
// images, download records, and conversations through Message-ID and
// References. The same seed gives the same account.
//
// The per-user data folder is pointed at a temporary folder, so nothing of
// the user's own store is touched. A generated file is kept in a cache
// folder and copied into place on later runs.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

struct sqlite3;

class MessageStoreFixture
{
public:
    struct Shape
    {
        int messages = 100000;
        unsigned seed = 20261214;
    };

    // Call before anything asks for the per-user folders.
    explicit MessageStoreFixture(const Shape &shape);
    ~MessageStoreFixture();

    // Sets the application password and puts the generated db.dat in place
    // (generating it when the cache has none). false when that failed.
    bool prepare(const QString &cacheDir);
    // prepare() with the cache in the bench's own folder, saying how long a
    // generation took (standard output) or that it failed (standard error).
    bool prepareInBenchCache();

    static QByteArray password();
    static int profileId() { return 1; }
    QString dbFilePath() const;
    // A raw SQLCipher connection to the file, keyed and with the store's
    // cipher settings, for the baselines; null when it cannot be read.
    static sqlite3 *openRawConnection(const QString &path);
    // Seconds spent generating (0 when the cache had the file).
    double generationSeconds() const { return m_generationSeconds; }

private:
    bool generate(const QString &path);

    Shape m_shape;
    QTemporaryDir m_home;
    double m_generationSeconds = 0;
};

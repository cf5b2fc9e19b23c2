/*
 * Fills an encrypted mail database with random but repeatable messages and puts it where DbManager
 * looks for it. The constructor redirects the per-user folders, so it has to run before any path
 * is asked for; prepare() then copies a cached database into place or has generate() build one.
 * generate() lets DbManager create the tables first and fills them through a connection of its
 * own, drawing each choice from one seeded random sequence. openRawConnection() reaches the
 * finished file through the C API with the same password.
 */
#include "MessageStoreFixture.h"

// Makes the SQLCipher header declare sqlite3_key(), so it has to stand before the include.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "DbManager.h"
#include "PasswordHolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <random>

namespace {

// Cached files are encrypted with this and their names do not show it, so a change here also needs
// a new kGeneratorVersion.
const char kPassword[] = "bench application password";
const char kGeneratorConnection[] = "message-store-fixture";
// Bump when the generated account changes, so stale cache files are not used.
const int kGeneratorVersion = 1;

// The random draws index these tables, so adding, removing or reordering entries changes the
// generated account.
const char *const kFirstNames[] = { "Anna", "Ben", "Carla", "David", "Eva", "Farid", "Greta", "Hugo", "Ines", "Jonas",
    "Katja", "Lukas", "Mara", "Nils", "Olga", "Paul", "Rita", "Sven", "Tara", "Uwe" };
const char *const kLastNames[] = { "Adler", "Berger", "Castillo", "Dorn", "Eriksen", "Fischer", "Gomez", "Hansen",
    "Ivanova", "Jensen", "Keller", "Lopez", "Meyer", "Novak", "Olsen", "Peters", "Quinn", "Roth", "Schulz", "Tan" };
const char *const kDomains[]
    = { "example.org", "mail.example.com", "corp.example.net", "uni.example.edu", "shop.example.de" };
const char *const kWords[] = { "meeting", "report", "quarterly", "invoice", "project", "update", "schedule", "review",
    "budget", "draft", "proposal", "contract", "travel", "agenda", "minutes", "release", "customer", "support",
    "question", "deadline", "summary", "offer", "order", "delivery", "photos", "weekend", "family", "dinner",
    "tomorrow", "tickets", "account", "password", "security", "newsletter", "welcome", "thanks", "urgent", "plan" };

template <typename T, size_t N> constexpr int count(T (&)[N])
{
    return int(N);
}

// One random sequence feeds everything, so an added, dropped or moved draw changes all that
// follows it for the same seed.
class Generator
{
public:
    explicit Generator(unsigned seed)
        : m_random(seed)
    {
    }
    // A value from 0 to n - 1; n must be above zero. Plain modulo is used on the engine's output,
    // which the standard fixes, while the results of the standard distributions may differ between
    // libraries.
    int below(int n) { return int(m_random() % unsigned(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // Both ends are included: words(6, 14) takes 6 + below(9), so 6 to 14 words.
    QString words(int from, int to)
    {
        QStringList out;
        const int n = from + below(to - from + 1);
        for (int i = 0; i < n; ++i)
            out << QLatin1String(kWords[below(count(kWords))]);
        return out.join(QLatin1Char(' '));
    }
    // Returns the display name and writes the matching address: "Anna Adler" gets anna.adler at
    // one of the domains.
    QString person(QString *address)
    {
        const QString first = QLatin1String(kFirstNames[below(count(kFirstNames))]);
        const QString last = QLatin1String(kLastNames[below(count(kLastNames))]);
        *address = QStringLiteral("%1.%2@%3")
                       .arg(first.toLower(), last.toLower(), QLatin1String(kDomains[below(count(kDomains))]));
        return QStringLiteral("%1 %2").arg(first, last);
    }
    QString hex(int length)
    {
        static const char digits[] = "0123456789abcdef";
        QString out;
        out.reserve(length);
        for (int i = 0; i < length; ++i)
            out.append(QLatin1Char(digits[below(16)]));
        return out;
    }
    // About 2 KB of text in lines of words.
    QString body()
    {
        QString text;
        text.reserve(2200);
        // The length is checked between lines, so the text ends with a whole line and runs a
        // little past 2048 characters.
        while (text.size() < 2048) {
            QString line = words(6, 14);
            // Needs a line that is not empty, which the minimum of six words ensures.
            line[0] = line.at(0).toUpper();
            text += line + QStringLiteral(".\r\n");
        }
        return text;
    }

private:
    std::mt19937 m_random;
};

bool exec(QSqlQuery &query)
{
    if (query.exec())
        return true;
    std::fprintf(stderr, "generator statement failed: %s\n", qPrintable(query.lastError().text()));
    return false;
}

} // namespace

// The variables belong to the whole process and the destructor does not restore them. Whether the
// temporary folder could be created is only checked in prepare().
MessageStoreFixture::MessageStoreFixture(const Shape &shape)
    : m_shape(shape)
{
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
}

// Destroying m_home deletes the temporary folder and the database in it, so the fixture has to
// outlive every connection to the store.
MessageStoreFixture::~MessageStoreFixture() = default;

QByteArray MessageStoreFixture::password()
{
    return QByteArray(kPassword);
}

QString MessageStoreFixture::dbFilePath() const
{
    return DbManager::dbFilePath(QStringLiteral("db.dat"));
}

bool MessageStoreFixture::prepare(const QString &cacheDir)
{
    if (!m_home.isValid())
        return false;
    PasswordHolder::instance()->setPassword(password());
    const QString target = dbFilePath();
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy() does not overwrite, so an older file has to go first; the same holds for the
    // cached file below.
    QFile::remove(target);
    // The name carries everything that selects an account, for example
    // messagestore-100000-20261214-v1.dat for the default shape.
    const QString cached = QStringLiteral("%1/messagestore-%2-%3-v%4.dat")
                               .arg(cacheDir)
                               .arg(m_shape.messages)
                               .arg(m_shape.seed)
                               .arg(kGeneratorVersion);
    // A cache hit leaves m_generationSeconds alone, which is how prepareInBenchCache() knows that
    // there is no time to report.
    if (QFile::exists(cached))
        return QFile::copy(cached, target);
    QElapsedTimer timer;
    timer.start();
    if (!generate(target))
        return false;
    m_generationSeconds = timer.elapsed() / 1000.0;
    QDir().mkpath(cacheDir);
    QFile::remove(cached);
    // The store is already in place here, so a failed copy only means generating again next time.
    if (!QFile::copy(target, cached))
        std::fprintf(stderr, "could not keep the generated store in %s\n", qPrintable(cached));
    return true;
}

bool MessageStoreFixture::prepareInBenchCache()
{
    if (!prepare(QCoreApplication::applicationDirPath() + QStringLiteral("/cache"))) {
        std::fprintf(stderr, "cannot prepare the generated store\n");
        return false;
    }
    if (m_generationSeconds > 0)
        std::printf("generated %d messages in %.1f s\n", m_shape.messages, m_generationSeconds);
    return true;
}

// Writes the whole account to the file at path, which has to be the one DbManager creates its
// tables in. Returns false on any failed statement, and prepare() then keeps nothing in the cache.
bool MessageStoreFixture::generate(const QString &path)
{
    {
        DbManager schema;
        schema.init();
    }
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), QLatin1String(kGeneratorConnection));
        db.setDatabaseName(path);
        db.setPassword(QString::fromUtf8(password()));
        if (!db.open()) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(db.lastError().text()));
            return false;
        }
        Generator g(m_shape.seed);
        QSqlQuery query(db);
        // The fixed ids matter: 1 is what profileId() returns, and the messages refer to folders 1
        // and 2 by number.
        ok = query.exec(QStringLiteral("INSERT INTO profile(id, profile_name, first_name, last_name, email, "
                                       "is_norvane_mail, type) VALUES (1, 'Bench', 'Ben', 'Chmark', "
                                       "'ben.chmark@example.org', 1, 3)"))
            && query.exec(QStringLiteral("INSERT INTO custom_folder(id, profile_id, name, email_filter) VALUES (1, 1, "
                                         "'Projects', ''), (2, 1, 'Family', 'anna.adler@example.org')"));
        // One transaction for all the messages; otherwise SQLite would commit every insert
        // separately, which is far slower.
        db.transaction();

        QSqlQuery email(db);
        email.prepare(QStringLiteral(
            "INSERT INTO email(profile_id, custom_folder_id, from_address, subject, email_text, email_html, "
            "sending_date, received_date, type, importance, is_remote_content_blocked, is_read, is_deleted, "
            "is_marked, is_spam, is_locked, is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references) "
            "VALUES (1, :custom_folder_id, :from_address, :subject, :email_text, :email_html, :sending_date, "
            ":received_date, :type, :importance, 1, :is_read, :is_deleted, :is_marked, :is_spam, 0, "
            ":is_completely_removed, :hdr_message_id, :hdr_in_reply_to, :hdr_references)"));
        QSqlQuery address(db);
        address.prepare(QStringLiteral(
            "INSERT INTO address(email_id, address, alias, type) VALUES (:email_id, :address, :alias, :type)"));
        QSqlQuery attachment(db);
        attachment.prepare(QStringLiteral("INSERT INTO attachment(email_id, relative_file_path, name, type, "
                                          "is_fetched) VALUES (:email_id, :relative_file_path, :name, :type, 1)"));
        QSqlQuery uuid(db);
        uuid.prepare(QStringLiteral("INSERT INTO uuid(profile_id, email_id, uuid, decrypt_failed, mime_file, "
                                    "download_date, deleted_from_server) VALUES (1, :email_id, :uuid, 0, NULL, "
                                    ":download_date, 0)"));

        // Conversations: each keeps the Message-IDs of its messages so far.
        QVector<QStringList> threads;
        const QDateTime start(QDate(2021, 1, 1), QTime(8, 0), Qt::UTC);
        const qint64 span = qint64(5) * 365 * 24 * 3600;
        QVector<QString> bodies;
        // The messages share these 64 texts, so many bodies in the store are identical.
        for (int i = 0; i < 64; ++i)
            bodies << g.body();

        for (int i = 0; i < m_shape.messages && ok; ++i) {
            // Splits the messages by percent: 62 plain type 0, 8 in a user folder, 23 type 2, 1
            // type 3, 3 deleted, 2 spam and 1 completely removed. The user folder, deleted, spam
            // and removed ones keep type 0.
            const int place = g.below(100);
            int type = 0;
            int folder = 0;
            bool deleted = false, spam = false, removed = false;
            if (place < 62)
                type = 0;
            else if (place < 70)
                folder = 1 + g.below(2);
            else if (place < 93)
                type = 2;
            else if (place < 94)
                type = 3;
            else if (place < 97)
                deleted = true;
            else if (place < 99)
                spam = true;
            else
                removed = true;

            QString fromAddress;
            QString fromName = g.person(&fromAddress);
            // The person above is drawn even when the account itself is the sender, so both cases
            // use up the same draws.
            if (type == 2 || type == 3) {
                fromName = QStringLiteral("Ben Chmark");
                fromAddress = QStringLiteral("ben.chmark@example.org");
            }
            // Spreads the messages over the span in order of i. With 100000 messages the step is
            // about 1577 s but the random part reaches 3599 s, so neighbours can swap places in
            // time. span is 64 bits wide, which the product needs.
            const QDateTime sent = start.addSecs(span * i / m_shape.messages + g.below(3600));

            QStringList references;
            QString subject = g.words(3, 9);
            subject[0] = subject.at(0).toUpper();
            // The message number keeps the id unique even if the random part repeats.
            const QString messageId = QStringLiteral("<%1.%2@mail.%3>")
                                          .arg(g.hex(16), QString::number(i), QLatin1String(kDomains[g.below(5)]));
            if (!threads.isEmpty() && g.chance(35)) {
                // Picks among the 200 newest conversations: with 300 of them, index 299 down to
                // 100.
                QStringList &thread = threads[threads.size() - 1 - g.below(qMin(200, threads.size()))];
                // Copies at most the last six ids, so a conversation of nine passes on its 4th to
                // 9th. This comes before the message's own id is added, or it would refer to
                // itself.
                references = thread.mid(qMax(0, thread.size() - 6));
                // The subject is a fresh one, so only the ids tie a conversation together.
                subject = QStringLiteral("Re: ") + subject;
                thread << messageId;
            } else {
                threads << QStringList { messageId };
            }

            // Folder 0 means none and is stored as NULL, which the benchmark's folder queries test
            // for.
            email.bindValue(QStringLiteral(":custom_folder_id"), folder ? QVariant(folder) : QVariant(QVariant::Int));
            email.bindValue(QStringLiteral(":from_address"), QStringLiteral("%1 <%2>").arg(fromName, fromAddress));
            email.bindValue(QStringLiteral(":subject"), subject);
            const QString &text = bodies.at(g.below(bodies.size()));
            email.bindValue(QStringLiteral(":email_text"), text);
            email.bindValue(QStringLiteral(":email_html"),
                g.chance(50) ? QStringLiteral("<html><body><p>%1</p></body></html>")
                                   .arg(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("</p><p>")))
                             : QString());
            // About 1% of the messages have no sending date; the received date is still derived
            // from sent, 5 to 124 s later.
            email.bindValue(
                QStringLiteral(":sending_date"), g.chance(1) ? QVariant(QVariant::DateTime) : QVariant(sent));
            email.bindValue(QStringLiteral(":received_date"), sent.addSecs(5 + g.below(120)));
            email.bindValue(QStringLiteral(":type"), type);
            email.bindValue(QStringLiteral(":importance"), g.chance(3) ? 2 : 1);
            // Only type 0 messages can be unread, about 15% of them; the others take no draw here.
            email.bindValue(QStringLiteral(":is_read"), type != 0 || g.chance(85));
            email.bindValue(QStringLiteral(":is_deleted"), deleted);
            email.bindValue(QStringLiteral(":is_marked"), g.chance(2));
            email.bindValue(QStringLiteral(":is_spam"), spam);
            email.bindValue(QStringLiteral(":is_completely_removed"), removed);
            email.bindValue(QStringLiteral(":hdr_message_id"), messageId);
            email.bindValue(QStringLiteral(":hdr_in_reply_to"), references.isEmpty() ? QString() : references.last());
            email.bindValue(QStringLiteral(":hdr_references"), references.join(QLatin1Char(',')));
            if (!exec(email)) {
                ok = false;
                break;
            }
            // Read before the inserts below, which give the connection a new last row id.
            const int emailId = email.lastInsertId().toInt();

            const int recipients = 1 + g.below(3);
            for (int r = 0; r < recipients; ++r) {
                QString to;
                const QString alias = g.person(&to);
                address.bindValue(QStringLiteral(":email_id"), emailId);
                // Mail of type 0 goes to the account first; the alias stays that of the drawn
                // person.
                address.bindValue(QStringLiteral(":address"), type == 0 && r == 0 ? "ben.chmark@example.org" : to);
                address.bindValue(QStringLiteral(":alias"), alias);
                // Only a third recipient gets type 1.
                address.bindValue(QStringLiteral(":type"), r == 2 ? 1 : 0);
                ok = ok && exec(address);
            }
            const int files = g.chance(12) ? 1 + g.below(2) : 0;
            // The 6% draw is repeated at each check, yet adds at most one inline image. With two
            // files, f = 0 and 1 pass either way, f = 2 passes only on a hit, and f = 3 never
            // does.
            for (int f = 0; f < files + (g.chance(6) ? 1 : 0); ++f) {
                attachment.bindValue(QStringLiteral(":email_id"), emailId);
                attachment.bindValue(QStringLiteral(":relative_file_path"), g.hex(32));
                attachment.bindValue(QStringLiteral(":name"),
                    f < files ? g.words(1, 2) + QStringLiteral(".pdf") : QStringLiteral("image%1.png").arg(f));
                attachment.bindValue(QStringLiteral(":type"), f < files ? 1 : 0);
                ok = ok && exec(attachment);
            }
            if (type == 0) {
                uuid.bindValue(QStringLiteral(":email_id"), emailId);
                uuid.bindValue(QStringLiteral(":uuid"), g.hex(24));
                uuid.bindValue(QStringLiteral(":download_date"), sent.addSecs(60));
                ok = ok && exec(uuid);
            }
        }
        // commit() stands first so that it runs even after a failed insert and ends the
        // transaction before the connection closes.
        ok = db.commit() && ok;
        db.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(kGeneratorConnection));
    return ok;
}

// The caller owns the connection and closes it with sqlite3_close_v2(). Without the create flag, a
// missing file is an error instead of a new empty database.
sqlite3 *MessageStoreFixture::openRawConnection(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it has to be released; closing
        // a null one does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    const QByteArray key = password();
    sqlite3_key(db, key.constData(), key.size());
    // These have to follow the key and precede the first read, when SQLCipher derives the key and
    // decrypts page 1. They must match the settings the file was written with.
    for (const char *setting : { "PRAGMA cipher_page_size = 1024;", "PRAGMA kdf_iter = 64000;" })
        sqlite3_exec(db, setting, nullptr, nullptr, nullptr);
    // Setting a key does not check it; a wrong password or setting first shows when a page is
    // read.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

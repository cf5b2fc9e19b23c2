#pragma once

// A small mailbox for the message-store tests: messages are written as one
// line each and are known by name, so table rows can name the expected
// messages instead of ids.
//
//     "<name> <account 1|2> <type 0..3> <user folder -|A|B> <flags> <importance 0..2>"
//
// flags: "-" or letters r read, d deleted (Trash), m marked (Favorite),
// s spam, l locked, x completely removed. Folder A belongs to account 1,
// folder B to account 2.

#include "DbManager.h"
#include "PasswordHolder.h"
#include "StoreTestSupport.h"

#include <QMap>
#include <QSqlQuery>
#include <QStringList>

namespace StoreTest {

// A DbManager whose connection the test may use for raw statements.
class ProbeStore : public DbManager
{
public:
    using DbManager::pagedStatement;
    using DbManager::WriteTurn;
    QSqlDatabase &db() { return m_db; }
    bool exec(const QString &statement)
    {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            qWarning() << "statement failed:" << statement << query.lastError();
            return false;
        }
        return true;
    }
    // Rows as "v1|v2|..." texts; NULL shows as "NULL".
    QStringList rows(const QString &statement)
    {
        QStringList out;
        QSqlQuery query(m_db);
        if (!query.exec(statement))
            return { QStringLiteral("ERROR: %1").arg(query.lastError().text()) };
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }
};

class MessageFixture
{
public:
    // A new, unencrypted store (fast to open) with accounts 1 and 2 and user
    // folders A (account 1) and B (account 2).
    MessageFixture()
    {
        resetStore();
        PasswordHolder::instance()->setPassword(QByteArray());
        m_db = new ProbeStore;
        // Tests need no durability: skip the disk syncs of every statement.
        m_db->exec(QStringLiteral("PRAGMA synchronous = OFF"));
        m_db->init();
        m_db->exec(QStringLiteral("INSERT INTO profile(id, profile_name, email) VALUES (1, 'one', 'one@example.org')"));
        m_db->exec(QStringLiteral("INSERT INTO profile(id, profile_name, email) VALUES (2, 'two', 'two@example.org')"));
        m_db->exec(QStringLiteral("INSERT INTO custom_folder(id, profile_id, name) VALUES (1, 1, 'A')"));
        m_db->exec(QStringLiteral("INSERT INTO custom_folder(id, profile_id, name) VALUES (2, 2, 'B')"));
    }
    ~MessageFixture()
    {
        delete m_db;
        resetStore();
    }
    MessageFixture(const MessageFixture &) = delete;
    MessageFixture &operator=(const MessageFixture &) = delete;

    ProbeStore &db() { return *m_db; }

    // Two accounts' mailboxes with a message in every kind of place.
    static QStringList mailbox()
    {
        return {
            "inbox        1 0 - -  1",
            "inboxRead    1 0 - r  1",
            "inboxImp     1 0 - -  2",
            "outbox       1 1 - -  1",
            "outboxLocked 1 1 - l  1",
            "sent         1 2 - -  1",
            "sentImp      1 2 - -  2",
            "sentLocked   1 2 - l  1",
            "draft        1 3 - -  1",
            "userInbox    1 0 A -  1",
            "userImpMark  1 0 A m  2",
            "userSpam     1 0 A s  1",
            "trash        1 0 - d  1",
            "trashSpam    1 0 - ds 1",
            "spam         1 0 - s  1",
            "spamImp      1 0 - s  2",
            "favorite     1 2 - m  1",
            "favTrash     1 0 - md 1",
            "removed      1 0 - x  1",
            "removedTrash 1 0 - dx 1",
            "other        2 0 - -  2",
            "otherUser    2 0 B -  1",
            "otherLocked  2 1 - l  1",
        };
    }
    static int folderId(const QString &name)
    {
        return name == QLatin1String("A") ? 1 : name == QLatin1String("B") ? 2 : 0;
    }

    // Adds the messages of the lines; the template sets the other fields.
    bool add(const QStringList &lines, const Email &templ = Email())
    {
        for (const QString &line : lines) {
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (f.size() != 6) {
                qWarning() << "bad fixture line" << line;
                return false;
            }
            Email email = templ;
            email.setProfileId(f.at(1).toInt());
            email.setType(f.at(2).toInt());
            email.setCustomFolderId(folderId(f.at(3)));
            const QString flags = f.at(4);
            email.setIsRead(flags.contains(QLatin1Char('r')));
            email.setIsDeleted(flags.contains(QLatin1Char('d')));
            email.setIsMarked(flags.contains(QLatin1Char('m')));
            email.setIsSpam(flags.contains(QLatin1Char('s')));
            email.setIsLocked(flags.contains(QLatin1Char('l')));
            email.setImportance(f.at(5).toInt());
            if (email.subject().isEmpty())
                email.setSubject(f.at(0));
            if (!m_db->addEmail(&email) || email.id() <= 0)
                return false;
            if (flags.contains(QLatin1Char('x')) && !m_db->setCompletelyRemoveEmail(email.id()))
                return false;
            m_ids.insert(f.at(0), email.id());
        }
        return true;
    }
    // Adds one message from a record and names it.
    bool add(const QString &name, Email email)
    {
        if (!m_db->addEmail(&email) || email.id() <= 0)
            return false;
        m_ids.insert(name, email.id());
        return true;
    }

    int id(const QString &name) const { return m_ids.value(name, -1); }
    QList<int> ids(const QStringList &names) const
    {
        QList<int> out;
        for (const QString &name : names)
            out << id(name);
        return out;
    }
    QString name(int id) const { return m_ids.key(id, QStringLiteral("#%1").arg(id)); }
    QStringList names(const QList<int> &ids) const
    {
        QStringList out;
        for (int id : ids)
            out << name(id);
        return out;
    }
    QStringList names(const QList<Email> &emails) const
    {
        QStringList out;
        for (const Email &email : emails)
            out << name(email.id());
        return out;
    }
    // The named messages that match an SQL condition on email, in id order.
    QStringList where(const QString &condition)
    {
        QStringList out;
        for (const QString &id : m_db->rows(QStringLiteral("SELECT id FROM email WHERE %1 ORDER BY id").arg(condition)))
            out << name(id.toInt());
        return out;
    }

    // Records the ids of every row an UPDATE of email reaches, changed or not.
    void watchUpdates()
    {
        m_db->exec(QStringLiteral("CREATE TABLE touched(email_id integer)"));
        m_db->exec(QStringLiteral(
            "CREATE TRIGGER email_touched AFTER UPDATE ON email BEGIN INSERT INTO touched VALUES (new.id); END"));
    }
    QStringList touched()
    {
        QStringList out;
        for (const QString &id : m_db->rows(QStringLiteral("SELECT DISTINCT email_id FROM touched ORDER BY email_id")))
            out << name(id.toInt());
        return out;
    }

private:
    ProbeStore *m_db = nullptr;
    QMap<QString, int> m_ids;
};

} // namespace StoreTest

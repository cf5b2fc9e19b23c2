/*
 * Fills a new store with ten messages and three contacts, and keeps beside it what an export
 * should write for the messages. The constructor sends the messages through one private helper,
 * which stores the row and its addresses and files the new id and the expectation under a short
 * name. Tests then take the ids, the contacts model and the expectations from the same object. The
 * store clears its folders when it is built and destroyed, so a second account made meanwhile
 * would wipe the first one's data.
 */
#pragma once

// The account of the export tests, also the base of the round trip: every
// folder, a favorite, attachments and an inline image, a message both
// deleted and spam, a custom folder with a non-ASCII name, a message whose
// custom folder is gone and an outbox message, plus contacts whose fields
// need quoting.

#include "DownloadRecords.h"
#include "ExportFixture.h"

#include <QMap>

namespace ExportTest {

inline const QString kAccount = QStringLiteral("ann@norvane.example");
inline const QString kCustom = QString::fromUtf8("Отчёты");

// The same size and seed give the same bytes, so a test can compute an attachment's content again
// instead of keeping it. Unsigned arithmetic wraps at 32 bits, which the generator relies on.
inline QByteArray patternBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2654435761u * quint32(seed + 1);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat soon: the lowest
        // byte has a period of 256.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// The constructor fills this by position, so the order of the fields matters.
struct Expected
{
    QString name;
    // The folder expected in the archive, not the one in the store: a deleted message of a custom
    // folder has "Trash" here.
    QString folder;
    int type = 0;
    bool favorite = false;
    QString from;
    QStringList to, cc, bcc;
    QString subject;
    QMap<QString, QByteArray> attachments;
};

class Account
{
public:
    Account()
    {
        profileId = store.addProfile(kAccount, "Ann", "Lee");
        customId = store.addFolder(profileId, kCustom);
        // Kept in a local, as the folder is deleted again below while one message keeps its id.
        const int goneId = store.addFolder(profileId, "Gone");

        add({ "inbox", "Inbox", InboxEmail, true, "Bob <bob@x.org>", { "Ann Lee <ann@norvane.example>" },
                { "carol@x.org" }, {}, QString::fromUtf8("Quarterly report – Q3") },
            0, false, false);
        store.addAttachment(id("inbox"), "report.pdf", Attachment::FileAttachment, patternBytes(1000, 1));
        store.addAttachment(id("inbox"), "logo.png", Attachment::InlineImage, patternBytes(171, 2));
        // 171 bytes are three times 57, and 57 bytes make exactly one base64 line of 76
        // characters, so the last line is full and has no padding. The 1000 bytes of the report
        // leave one byte over a multiple of three and end in "==".
        store.addAttachment(
            id("inbox"), QString::fromUtf8("данные.bin"), Attachment::FileAttachment, patternBytes(57 * 3, 3));
        // This message has a uuid before the first export, so a test can tell that the export
        // keeps it.
        Uuid uuid(profileId, id("inbox"), "11111111-2222-4333-8444-555555555555", false, QString());
        DownloadRecords(&store.db()).add(&uuid);

        add({ "sent", "Sent", SentEmail, false, kAccount, { "Bob <bob@x.org>", "dave@x.org" }, {}, { "secret@x.org" },
                "Re: plans" },
            0, false, false);
        add({ "draft", "Drafts", DraftEmail, false, kAccount, {}, {}, {}, "unfinished" }, 0, false, false);
        add({ "spam", "Spam", InboxEmail, false, "spammer@y.org", { kAccount }, {}, {}, "win" }, 0, false, true);
        add({ "trash", "Trash", SentEmail, false, kAccount, { "eve@x.org" }, {}, {}, "old" }, 0, true, false);
        // Deleted wins over spam: the message is expected in Trash and not in Spam.
        add({ "trashSpam", "Trash", InboxEmail, false, "junk@y.org", { kAccount }, {}, {}, "junk" }, 0, true, true);
        add({ "custom", kCustom, InboxEmail, false, "boss@x.org", { kAccount }, {}, {}, "numbers" }, customId, false,
            false);
        add({ "customTrash", "Trash", InboxEmail, false, "boss@x.org", { kAccount }, {}, {}, "old numbers" }, customId,
            true, false);
        // With its folder gone the message is expected in the folder of its type, here Sent.
        add({ "goneFolder", "Sent", SentEmail, false, kAccount, { "bob@x.org" }, {}, {}, "lost folder" }, goneId, false,
            false);
        add({ "outbox", "Outbox", OutboxEmail, false, kAccount, { "bob@x.org" }, {}, {}, "pending" }, 0, false, false);
        // A store written without foreign keys can keep a folder id whose
        // folder is gone.
        store.db().exec("PRAGMA foreign_keys = OFF");
        store.db().exec(QStringLiteral("DELETE FROM custom_folder WHERE id = %1").arg(goneId));
        store.db().exec("PRAGMA foreign_keys = ON");

        store.addContact({ "quote@x.org", "Say \"Hi\"", "", "O'Brien", "Smith & \"Sons\" 'Ltd'", "Chef", "", "", "Say",
            "+1 555", "", "", "", "", "", "1 Main St, Springfield", "He said \"\\o/\"" });
        store.addContact({ "back@x.org", "Back", "", "Slash", "", "", "work@x.org", "", "", "", "", "", "", "", "", "",
            "C:\\Users\\ann" });
        // An empty list stores a contact with every text field empty.
        store.addContact(QStringList());
        contacts.setParent(nullptr);
        fillContactsModel(&contacts, store.db().contactsList());
    }

    int id(const QString &name) const { return m_ids.value(name); }
    // The ids the selection pages hand over: every folder chosen, the
    // message both deleted and spam listed twice, and the outbox one too.
    QList<int> exportIds() const
    {
        QList<int> ids;
        for (const Expected &e : expected)
            ids << id(e.name);
        // Ten messages and this repeat make the 11 that the progress text counts.
        ids << id("trashSpam");
        return ids;
    }

    Store store;
    int profileId = 0;
    int customId = 0;
    QList<Expected> expected;
    QxtCsvModel contacts;

private:
    void add(const Expected &e, int folderId, bool deleted, bool spam)
    {
        Email email;
        email.setProfileId(profileId);
        email.setCustomFolderId(folderId);
        email.setType(e.type);
        email.setFromAddress(e.from);
        email.setSubject(e.subject);
        email.setEmailText("Hello,\nthe text of " + e.name + ".\n");
        // The image source is the name of the inline attachment that the constructor adds to this
        // message.
        if (e.name == "inbox")
            email.setEmailHtml("<p>Hello <img src=\"logo.png\"></p>");
        email.setIsDeleted(deleted);
        email.setIsSpam(spam);
        email.setIsMarked(e.favorite);
        email.setSendingDate(QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC));
        email.setReceivedDate(QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0), Qt::UTC));
        email.setHdrMessageId("<" + e.name + "@x.org>");
        const int emailId = store.addEmail(email);
        m_ids.insert(e.name, emailId);
        for (const QString &to : e.to) {
            const QString address = Utils::extractEmailAddress(to);
            const QString alias = to.contains('<') ? to.left(to.indexOf('<')).trimmed() : QString();
            store.addAddress(emailId, address, alias, Address::To);
        }
        // Copies are stored whole and without an alias, so cc and bcc entries have to be bare
        // addresses.
        for (const QString &cc : e.cc)
            store.addAddress(emailId, cc, QString(), Address::Cc);
        for (const QString &bcc : e.bcc)
            store.addAddress(emailId, bcc, QString(), Address::Bcc);
        expected << e;
    }

    QMap<QString, int> m_ids;
};

} // namespace ExportTest

// An account exported into an archive and imported into a fresh store comes
// back whole: every message of every exported folder with its fields,
// recipients, attachments and uuid, and every contact.

#include "AsyncZipTool.h"
#include "DownloadRecords.h"
#include "ExportAccount.h"
#include "ExporterWorker.h"
#include "IncomingMail.h"
#include "MimeEncryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "ModeWatch.h"
#include "RoundTripFixture.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

using namespace ExportTest;

namespace {

// 10,000 messages took 4 1/2 minutes on a loaded 8-core machine, and 3,000
// still over a minute and a half on 2 loaded cores. 1,100 keep every kind of
// message over a hundred times and cross the 500-row batches of the export's
// uuid list and of the import's store twice, with a part-filled last one.
const int kMessages = 1100;
const int kContacts = 300;

// What the archive keeps of a stored message, as the import stores it:
// messages waiting to be sent are not exported; a bare sender of the user's
// own mail (sent mail and drafts) gets the account holder's names, any other
// sender stays as stored; Trash wins over Spam and both over a custom folder
// (and a folder that is gone); Cc and Bcc lose their aliases. The store keeps
// Message-IDs without angle brackets (as the receiver stores them): the
// fixture's bracketed ones come back bare.
QString expectedAfterImport(QString text)
{
    QStringList lines = text.split('\n');
    const bool deleted = lines.contains("deleted 1");
    const bool spam = lines.contains("spam 1");
    const bool own = lines.contains(QStringLiteral("type %1").arg(SentEmail))
        || lines.contains(QStringLiteral("type %1").arg(DraftEmail));
    for (QString &line : lines) {
        if (line.startsWith("from ") && !line.contains('<') && own)
            line = "from Ann Lee <" + line.mid(5) + ">";
        else if (line.startsWith("spam "))
            line = QStringLiteral("spam %1").arg(spam && !deleted);
        else if (line.startsWith("folder "))
            line = (deleted || spam || line == "folder Gone") ? QStringLiteral("folder ") : line;
        else if (line.startsWith("message-id <") && line.endsWith('>'))
            line = "message-id " + line.mid(12, line.size() - 13);
        else if (line.startsWith("recipient 1 ") || line.startsWith("recipient 2 "))
            line = line.left(12) + " " + line.mid(line.indexOf("<"));
    }
    return lines.join('\n');
}

// Stored paths of inline images differ between two stores, and the parser
// hands HTML back as a whole document.
QString withoutStoredPaths(QString text)
{
    static const QRegularExpression src(QStringLiteral("src=\"[^\"]*\""));
    text.replace(QStringLiteral("\nhtml <html><head></head><body>"), QStringLiteral("\nhtml "));
    text.replace(QStringLiteral("</body></html>\n"), QStringLiteral("\n"));
    return text.replace(src, QStringLiteral("src=\"...\""));
}

// Writes a stored file of `size` pattern bytes a piece at a time; its path
// relative to the files folder.
QString storeLargeFile(qint64 size, int seed)
{
    const QString path = Utils::newStorageFilePath();
    CryptFileDevice file(path, kAppPassword, PasswordHolder::deriveSalt(kAppPassword));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    for (qint64 done = 0; done < size;) {
        const QByteArray piece = patternBytes(int(qMin<qint64>(1 << 20, size - done)), seed + int(done >> 20));
        if (file.write(piece) != piece.size())
            return QString();
        done += piece.size();
    }
    if (!file.flush())
        return QString();
    file.close();
    return path.mid(Utils::filesDir().size());
}

// A received message of about `size` bytes as the server sent it: lines
// that start with a dot among them.
QByteArray receivedMessage(const QByteArray &subject, qint64 size)
{
    QByteArray message = "Return-Path: <bob@x.org>\r\nFrom: Bob <bob@x.org>\r\nTo: Ann Lee <" + kAccount.toLatin1()
        + ">\r\nSubject: " + subject + "\r\nDate: Wed, 04 Mar 2026 10:20:30 +0000\r\nMessage-ID: <" + subject
        + "@x.org>\r\nContent-Type: text/plain\r\n\r\n.a dotted first line\r\n";
    const QByteArray line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\r\n";
    message.reserve(int(size + line.size()));
    for (int i = 0; message.size() < size; ++i)
        message += (i % 1000 == 7 ? "..twice dotted\r\n" : line);
    return message + ".\r\n";
}

// Keeps a message as the receiver keeps a download: under the account's
// folder, with the application key, dot-stuffed as the server sent it.
QString keepDownload(int profileId, const QByteArray &message, const QString &name)
{
    Utils::createProfileDataDir(profileId);
    const QString path = Utils::profileDataDir(profileId) + name;
    QByteArray stuffed;
    for (const QByteArray &line : message.split('\n'))
        stuffed += (line.startsWith('.') ? "." + line : line) + '\n';
    stuffed.chop(1);
    CryptFileDevice file(path, kAppPassword, PasswordHolder::deriveSalt(kAppPassword));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stuffed) != stuffed.size()
        || !file.flush())
        return QString();
    return path;
}

// What "Save Message" writes for a stored message; "<none>" when it has no
// kept download.
QByteArray savedMessage(DbManager &db, int emailId, const QString &dir)
{
    const IncomingMail::KeptRawFile kept = IncomingMail::keptRawFile(&db, emailId);
    const QString target = dir + QStringLiteral("/saved-%1.eml").arg(emailId);
    if (kept.path.isEmpty() || !MimeManager::copyRawMessage(kept.path, target))
        return "<none>";
    QFile file(target);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

// Exports the account's messages as the wizard does; its end and the errors
// it said. The watch, when given, looks at the packer's folder at each step.
QPair<bool, QStringList> exportMessages(
    RawStore &db, int profileId, const QString &archive, const QString &dir, ModeWatch *watch = nullptr)
{
    ExporterWorker exporter;
    exporter.setTempParent(dir + "/packer");
    exporter.setArchivePath(archive);
    exporter.setEmailIds(emailIds(db, profileId));
    QStringList errors;
    bool success = false;
    QObject::connect(&exporter, &ExporterWorker::error, [&](const QString &text) { errors << text; });
    QObject::connect(&exporter, &ExporterWorker::exportFinished, [&](bool ok) { success = ok; });
    if (watch)
        QObject::connect(&exporter, &ExporterWorker::progressChanged, [watch] { watch->poll(); });
    exporter.startProcessing();
    if (watch)
        watch->poll();
    return qMakePair(success, errors);
}

} // namespace

class TestTransferRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void largeAttachment_data();
    void largeAttachment();
    void keptMessages_data();
    void keptMessages();
    void keptMessageWithoutItsDownload();
    void senderAndReadMark_data();
    void senderAndReadMark();
};

void TestTransferRoundTrip::roundTrip()
{
    QElapsedTimer timer;
    timer.start();
    const QString dir = TestEnv::freshDir("roundtrip");
    const QString archive = dir + "/exported.nma";
    QMap<QString, QString> before;
    QByteArray firstContacts;
    int sourceCustomFolders = 0;
    {
        Account account;
        RawStore &db = account.store.db();
        const int projects = account.store.addFolder(account.profileId, "Projects");
        QVERIFY(db.exec("BEGIN"));
        for (int i = 0; i < kMessages; ++i) {
            Email email;
            email.setProfileId(account.profileId);
            const int kind = i % 7;
            email.setType(kind == 1 ? SentEmail : kind == 2 ? DraftEmail : InboxEmail);
            email.setCustomFolderId(kind == 3 ? projects : kind == 4 ? account.customId : 0);
            email.setIsSpam(kind == 5);
            email.setIsDeleted(kind == 6);
            email.setIsMarked(i % 5 == 0);
            email.setIsRead(i % 2 == 0);
            email.setImportance(i % 3);
            email.setFromAddress(i % 4 == 0 ? kAccount : QStringLiteral("Sender %1 <sender%1@x.org>").arg(i % 97));
            email.setSubject(QString::fromUtf8("Nachricht %1 – Übersicht").arg(i));
            email.setEmailText(QStringLiteral("Line one of %1.\nLine two: ünïcödé.\n").arg(i));
            if (i % 3 == 0)
                email.setEmailHtml(QStringLiteral("<p>Message <b>%1</b></p>").arg(i));
            email.setSendingDate(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 61));
            email.setReceivedDate(email.sendingDate().addSecs(30));
            email.setHdrMessageId(QStringLiteral("m%1@x.org").arg(i));
            if (i > 0) {
                email.setHdrInReplyTo({ QStringLiteral("m%1@x.org").arg(i - 1) });
                email.setHdrReferences({ QStringLiteral("m0@x.org"), QStringLiteral("m%1@x.org").arg(i - 1) });
            }
            const int id = account.store.addEmail(email);
            account.store.addAddress(id, kAccount, "Ann Lee", Address::To);
            account.store.addAddress(id, QStringLiteral("to%1@x.org").arg(i % 13), QString(), Address::To);
            if (i % 2 == 0)
                account.store.addAddress(id, QStringLiteral("cc%1@x.org").arg(i % 11), QString(), Address::Cc);
            if (i % 10 == 1)
                account.store.addAddress(id, QStringLiteral("bcc%1@x.org").arg(i % 7), QString(), Address::Bcc);
            account.store.addAttachment(
                id, QStringLiteral("file %1.bin").arg(i), Attachment::FileAttachment, patternBytes(600 + i % 500, i));
        }
        for (int i = 0; i < kContacts; ++i) {
            QStringList fields;
            for (int f = 0; f < 17; ++f)
                fields << QStringLiteral("f%1 \"%2\", x").arg(f).arg(i);
            fields[0] = QStringLiteral("contact%1@x.org").arg(i);
            QVERIFY(account.store.addContact(fields));
        }
        QVERIFY(db.exec("COMMIT"));
        qInfo() << "generated in" << timer.elapsed() << "ms";

        // The contact without a home address cannot come back: it is not
        // exported.
        QxtCsvModel contactsModel;
        QList<Contact> contacts;
        for (const Contact &contact : db.contactsList()) {
            if (!contact.emailHome().isEmpty())
                contacts << contact;
        }
        fillContactsModel(&contactsModel, contacts);
        QList<int> ids = account.exportIds();
        for (int id : emailIds(db, account.profileId)) {
            if (!ids.contains(id))
                ids << id;
        }
        ExporterWorker exporter;
        exporter.setTempParent(dir + "/packer");
        exporter.setArchivePath(archive);
        exporter.setContactsModel(&contactsModel);
        exporter.setExportContacts(true);
        exporter.setEmailIds(ids);
        QSignalSpy exported(&exporter, &ExporterWorker::exportFinished);
        exporter.startProcessing();
        QCOMPARE(exported.size(), 1);
        QVERIFY(exported.first().first().toBool());
        qInfo() << "exported after" << timer.elapsed() << "ms";

        // Read after the export, which gave every exported message a uuid.
        const QMap<QString, QString> source = describeAccount(db, account.profileId);
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            if (it.value().contains("\ntype 1\n"))
                continue;
            before.insert(it.key(), withoutStoredPaths(expectedAfterImport(it.value())));
        }
        sourceCustomFolders = 2;
        QVERIFY(ImportPageUnzipProgress::extractDir(archive, dir + "/first", "Contacts/"));
        QFile csv(dir + "/first/Contacts/contacts.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        firstContacts = csv.readAll();
        qInfo() << "source read after" << timer.elapsed() << "ms";
    }

    // A fresh per-user folder with one account.
    Store store;
    RawStore &db = store.db();
    const int profileId = store.addProfile("new@norvane.example", "New", "Owner");
    const ImportRun first = importArchive(archive, dir + "/import", profileId);
    QVERIFY(first.finished);
    QVERIFY2(first.success, qPrintable(first.errors.join('\n')));
    qInfo() << "imported after" << timer.elapsed() << "ms";

    const QMap<QString, QString> imported = describeAccount(db, profileId);
    QCOMPARE(imported.size(), before.size());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        const QStringList got = withoutStoredPaths(imported.value(it.key())).split('\n');
        const QStringList want = it.value().split('\n');
        for (int i = 0; i < qMax(got.size(), want.size()); ++i)
            QCOMPARE(got.value(i, "<none>"), want.value(i, "<none>"));
    }

    // Custom folders: "Projects" and the non-ASCII one, each announced once.
    QCOMPARE(first.createdFolders.size(), sourceCustomFolders);
    QStringList folderNames;
    for (const auto &created : first.createdFolders) {
        QCOMPARE(created.first, profileId);
        folderNames << db.customFolder(created.second).name();
    }
    folderNames.sort();
    QCOMPARE(folderNames, QStringList({ "Projects", kCustom }));
    const int projectsId = db.customFolderByName(profileId, "Projects").id();
    const int customId = db.customFolderByName(profileId, kCustom).id();
    QStringList expectedFolders = { QStringLiteral("%1 3 true").arg(profileId),
        QStringLiteral("%1 1 true").arg(profileId), QStringLiteral("%1 %2 false").arg(profileId).arg(projectsId),
        QStringLiteral("%1 4 true").arg(profileId), QStringLiteral("%1 5 true").arg(profileId),
        QStringLiteral("%1 6 true").arg(profileId), QStringLiteral("%1 %2 false").arg(profileId).arg(customId) };
    QCOMPARE(first.importedFolders, expectedFolders);

    // The contacts, whole, in the personal address book; exported again
    // they give the same file.
    bool ok = false;
    const QList<Contact> contacts = db.contactsList(&ok);
    QVERIFY(ok);
    QCOMPARE(contacts.size(), kContacts + 2);
    for (const Contact &contact : contacts)
        QCOMPARE(contact.addressBookId(), 2);
    QCOMPARE(contacts.last().notes(), QStringLiteral("f16 \"%1\", x").arg(kContacts - 1));
    {
        QxtCsvModel model;
        fillContactsModel(&model, contacts);
        ExporterWorker again;
        again.setTempParent(dir + "/packer2");
        again.setArchivePath(dir + "/again.nma");
        again.setContactsModel(&model);
        again.setExportContacts(true);
        again.startProcessing();
        QVERIFY(ImportPageUnzipProgress::extractDir(dir + "/again.nma", dir + "/second", QString()));
        QFile csv(dir + "/second/Contacts/contacts.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), firstContacts);
    }

    // A second import stores nothing new and makes no folder.
    const ImportRun second = importArchive(archive, dir + "/import", profileId);
    QVERIFY(second.success);
    QVERIFY(second.createdFolders.isEmpty());
    QCOMPARE(second.importedFolders, expectedFolders);
    QCOMPARE(emailIds(db, profileId).size(), before.size());
    QCOMPARE(db.contactsList().size(), kContacts + 2);
    // Both runs removed their extraction folders.
    QCOMPARE(QDir(dir + "/import").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    qInfo() << "done after" << timer.elapsed() << "ms";
    QVERIFY(QDir(dir).removeRecursively());
}

void TestTransferRoundTrip::largeAttachment_data()
{
    QTest::addColumn<qint64>("attachmentSize");
    QTest::addColumn<QList<QStringList>>("contacts");
    // A file of its own of 200 MiB, about 270 MiB in the archive (Base64).
    // Fields a spreadsheet would read as a formula or a number.
    const QList<QStringList> marked = { { "mark@x.org", "'quoted", "=SUM(A1)", "+1 555", "-minus", "'", "=", "+", "-",
        "'+1 555", "=1+2", "+49 30 1234", "-12", "@at", "\"quoted\"", "a, b", "line\nbreak" } };
    // A file of its own of 200 MiB, about 270 MiB in the archive (Base64).
    QTest::newRow("an attachment of 200 MiB, contacts with marked fields") << qint64(200) * 1024 * 1024 << marked;
}

// A message of the user's own with a large attachment leaves through the
// archive and comes back whole, beside the account's other messages and its
// contacts.
void TestTransferRoundTrip::largeAttachment()
{
    if (qEnvironmentVariableIsEmpty("NMC_SLOW_TESTS"))
        QSKIP("hundreds of MiB through the archive: run as tst_transferroundtrip_large");
    QFETCH(qint64, attachmentSize);
    QFETCH(QList<QStringList>, contacts);
    QElapsedTimer timer;
    timer.start();
    const QString dir = TestEnv::freshDir("largeroundtrip");
    // Hundreds of MiB: gone however the test ends.
    const auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString archive = dir + "/exported.nma";
    QMap<QString, QString> before;
    QList<QStringList> sourceContacts;
    {
        Store store;
        RawStore &db = store.db();
        const int profileId = store.addProfile(kAccount, "Ann", "Lee");
        const auto add = [&](const QString &name, EmailType type, const QString &from) {
            Email email;
            email.setProfileId(profileId);
            email.setType(type);
            email.setFromAddress(from);
            email.setSubject("subject of " + name);
            email.setEmailText("Hello,\nthe text of " + name + ".\n");
            email.setSendingDate(QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC));
            email.setReceivedDate(QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0), Qt::UTC));
            email.setHdrMessageId(name + "@x.org");
            const int id = store.addEmail(email);
            store.addAddress(id, "bob@x.org", "Bob", Address::To);
            return id;
        };
        const int big = add("big", SentEmail, "Ann Lee <" + kAccount + ">");
        const QString bigFile = storeLargeFile(attachmentSize, 7);
        QVERIFY(!bigFile.isEmpty());
        Attachment row(0, big, bigFile, "big.bin", Attachment::FileAttachment, true);
        QVERIFY(db.addAttachment(&row));
        QVERIFY(store.addAttachment(big, "small.pdf", Attachment::FileAttachment, patternBytes(5000, 8)));
        const int small = add("small", InboxEmail, "Bob <bob@x.org>");
        QVERIFY(store.addAttachment(small, "note.txt", Attachment::FileAttachment, "a note"));
        for (const QStringList &fields : contacts)
            QVERIFY(store.addContact(fields));
        qInfo() << "generated in" << timer.elapsed() << "ms";

        QxtCsvModel contactsModel;
        fillContactsModel(&contactsModel, db.contactsList());
        for (const Contact &contact : db.contactsList())
            sourceContacts << contactFields(contact);
        ExporterWorker exporter;
        exporter.setTempParent(dir + "/packer");
        exporter.setArchivePath(archive);
        exporter.setContactsModel(&contactsModel);
        exporter.setExportContacts(!contacts.isEmpty());
        exporter.setEmailIds(emailIds(db, profileId));
        QSignalSpy exported(&exporter, &ExporterWorker::exportFinished);
        exporter.startProcessing();
        QCOMPARE(exported.size(), 1);
        QVERIFY(exported.first().first().toBool());
        qInfo() << "exported after" << timer.elapsed() << "ms; archive of" << QFileInfo(archive).size() << "bytes";
        const QMap<QString, QString> source = describeAccount(db, profileId);
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            before.insert(it.key(), withoutStoredPaths(expectedAfterImport(it.value())));
    }

    Store store;
    RawStore &db = store.db();
    const int profileId = store.addProfile("new@norvane.example", "New", "Owner");
    const ImportRun run = importArchive(archive, dir + "/import", profileId);
    QVERIFY(run.finished);
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));
    qInfo() << "imported after" << timer.elapsed() << "ms";

    const QMap<QString, QString> imported = describeAccount(db, profileId);
    QCOMPARE(imported.keys(), before.keys());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QCOMPARE(withoutStoredPaths(imported.value(it.key())), it.value());
    QList<QStringList> importedContacts;
    for (const Contact &contact : db.contactsList())
        importedContacts << contactFields(contact);
    QCOMPARE(importedContacts, sourceContacts);
    QCOMPARE(QDir(dir + "/import").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    qInfo() << "done after" << timer.elapsed() << "ms";
}

void TestTransferRoundTrip::keptMessages_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("parseLimit");
    QTest::addColumn<bool>("undecryptable");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("too large for a lowered parse limit")
        << qint64(300 * 1024) << qint64(64 * 1024) << false << QByteArray();
    QTest::newRow("not decryptable") << qint64(20 * 1024) << qint64(MimeParser::MaxParsedSize) << true << QByteArray();
    QTest::newRow("past the parse limit") << qint64(MimeParser::MaxParsedSize + 1024 * 1024)
                                          << qint64(MimeParser::MaxParsedSize) << false << QByteArray();
    // A bare LF after a nested multipart's closing boundary: the MIME library
    // cannot read it.
    QTest::newRow("unreadable") << qint64(0) << qint64(MimeParser::MaxParsedSize) << false
                                << QByteArray("From: Bob <bob@x.org>\r\nSubject: kept\r\nMessage-ID: <kept@x.org>\r\n"
                                              "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
                                              "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n--A--\n\r\n"
                                              "--B\r\n");
}

// A message kept as its raw download, too large to be shown, unreadable or
// not decryptable, leaves through the archive as that download and comes back
// kept the same way: "Save Message" gives the message as it was received,
// and the placeholder stays one that the decryption retry takes up.
void TestTransferRoundTrip::keptMessages()
{
    QFETCH(qint64, size);
    QFETCH(qint64, parseLimit);
    QFETCH(bool, undecryptable);
    QFETCH(QByteArray, message);
    const QString dir = TestEnv::freshDir("kept");
    const auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString archive = dir + "/exported.nma";
    QByteArray received = message.isEmpty() ? receivedMessage("kept", size) : message;
    if (undecryptable) {
        // Encrypted for a key this store does not hold.
        MimeEncryptor encryptor;
        encryptor.generateSessionKey();
        received = "Return-Path: <bob@x.org>\r\nFrom: Bob <bob@x.org>\r\nDate: Wed, 04 Mar 2026 10:20:30 +0000\r\n"
            + encryptor.encrypt(received, true);
    }
    const QByteArray uid = "srv-uid-kept-1";
    QString sourceText;
    QDateTime sourceReceived;
    {
        Store store;
        RawStore &db = store.db();
        const int profileId = store.addProfile(kAccount, "Ann", "Lee");
        const QString raw = keepDownload(profileId, received, "kept-download");
        QVERIFY(!raw.isEmpty());
        // Filed as the receiver files it.
        MessageRows rows;
        if (undecryptable) {
            rows = IncomingMail::decryptFailedRows(profileId, kAccount, uid, raw,
                QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0), Qt::UTC),
                QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC));
        } else {
            MimeParser parser;
            parser.setFilePath(raw);
            parser.setSizeLimit(parseLimit);
            parser.setProfileId(profileId);
            parser.setUuid(uid);
            parser.parse();
            QCOMPARE(parser.isUnreadable(), !message.isEmpty());
            QCOMPARE(parser.message().mimeFile(), raw);
            rows = IncomingMail::receivedMessageRows(&db, parser.message());
            rows.uuid.setMimeFile(raw);
        }
        rows.email.setType(InboxEmail);
        rows.email.setIsMarked(true);
        QList<MessageRows> batch { rows };
        db.addMessages(&batch);
        const int keptId = batch.first().email.id();
        QVERIFY(keptId > 0);
        sourceText = db.email(keptId).emailText();
        sourceReceived = db.email(keptId).receivedDate();
        if (!message.isEmpty())
            QCOMPARE(sourceText, MimeParser::unreadableText());
        else if (!undecryptable)
            QVERIFY(sourceText.startsWith("This message is too large to be shown"));
        // Its neighbour is an ordinary message.
        Email plain;
        plain.setProfileId(profileId);
        plain.setType(InboxEmail);
        plain.setFromAddress("Bob <bob@x.org>");
        plain.setSubject("ordinary");
        plain.setEmailText("short\n");
        QVERIFY(store.addEmail(plain) > 0);

        // The download goes into the packer's folder in plain: its owner's
        // alone from the first byte, whatever the umask.
        QVERIFY(AsyncZipTool::makePrivateFolder(dir + "/packer"));
        ModeWatch watch(dir + "/packer");
        QVERIFY(watch.isValid());
        const mode_t umask = ::umask(0);
        const auto exported = exportMessages(db, profileId, archive, dir, &watch);
        ::umask(umask);
        QVERIFY2(exported.first, qPrintable(exported.second.join('\n')));
        QCOMPARE(watch.modeChanges, QStringList());
        const QString keptFile = QStringLiteral("archive0/Messages/Inbox/%1").arg(keptId);
        QVERIFY2(watch.modes.contains(keptFile), qPrintable(watch.modes.keys().join(' ')));
        QCOMPARE(watch.modes.value(keptFile), 0600);
        // The source's download is gone: what comes back is the archive's.
        QVERIFY(QFile::remove(raw));
    }

    Store store;
    RawStore &db = store.db();
    const int profileId = store.addProfile("new@norvane.example", "New", "Owner");
    // The import reads with the same limit: what was too large there is so here.
    const ImportRun run = importArchive(archive, dir + "/import", profileId, parseLimit);
    QVERIFY(run.finished);
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));
    const QList<int> ids = emailIds(db, profileId);
    QCOMPARE(ids.size(), 2);
    int keptId = 0;
    for (int id : ids) {
        if (db.email(id).subject() != "ordinary")
            keptId = id;
    }
    QVERIFY(keptId > 0);
    const Email email = db.email(keptId);
    const Uuid row = DownloadRecords(&db).recordOf(profileId, keptId);
    // The archive's id, kept apart from the row's own.
    QVERIFY(row.isValid() && row.uuid() != QString::fromLatin1(uid));
    QVERIFY(DownloadRecords(&db).importedUids(profileId, DownloadRecords::archiveSource()).contains(uid));
    QCOMPARE(row.decryptFailed(), undecryptable);
    QCOMPARE(email.emailText(), sourceText);
    QCOMPARE(email.isMarked(), true);
    QCOMPARE(email.type(), int(InboxEmail));
    QCOMPARE(email.receivedDate().toSecsSinceEpoch(), sourceReceived.toSecsSinceEpoch());
    const IncomingMail::KeptRawFile kept = IncomingMail::keptRawFile(&db, keptId);
    QCOMPARE(int(kept.kind),
        int(undecryptable ? IncomingMail::KeptRawFile::Undecryptable : IncomingMail::KeptRawFile::TooLarge));
    if (undecryptable) {
        QCOMPARE(email.subject(), QStringLiteral("***Email decryption failed!***"));
        QCOMPARE(db.addressesList(keptId).value(0).address(), QStringLiteral("new@norvane.example"));
    } else {
        QCOMPARE(email.subject(), QStringLiteral("kept"));
        QCOMPARE(email.fromAddress(), QStringLiteral("Bob <bob@x.org>"));
        QCOMPARE(email.hdrMessageId(), QStringLiteral("kept@x.org"));
    }
    // The message as it was received, byte for byte.
    const QByteArray saved = savedMessage(db, keptId, dir);
    QCOMPARE(saved.size(), received.size());
    QVERIFY(saved == received);

    // A second import stores nothing new and leaves no raw file behind.
    const QStringList rawFiles = QDir(Utils::profileDataDir(profileId)).entryList(QDir::Files);
    const ImportRun again = importArchive(archive, dir + "/import", profileId, parseLimit);
    QVERIFY(again.success);
    QCOMPARE(emailIds(db, profileId).size(), 2);
    QCOMPARE(QDir(Utils::profileDataDir(profileId)).entryList(QDir::Files), rawFiles);
}

// A kept message whose download is gone cannot be carried whole: the export
// names it and does not end in success; the other messages are exported.
void TestTransferRoundTrip::keptMessageWithoutItsDownload()
{
    const QString dir = TestEnv::freshDir("keptgone");
    const auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString archive = dir + "/exported.nma";
    Store store;
    RawStore &db = store.db();
    const int profileId = store.addProfile(kAccount, "Ann", "Lee");
    Email email;
    email.setProfileId(profileId);
    email.setType(InboxEmail);
    email.setFromAddress("Bob <bob@x.org>");
    email.setSubject("huge report");
    email.setEmailText(MimeParser::tooLargeText(300 * 1024 * 1024));
    email.setReceivedDate(QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0), Qt::UTC));
    const int keptId = store.addEmail(email);
    Uuid row(profileId, keptId, "srv-gone", false, Utils::profileDataDir(profileId) + "gone-download");
    QVERIFY(DownloadRecords(&db).add(&row));
    Email plain = email;
    plain.setSubject("ordinary");
    plain.setEmailText("short\n");
    QVERIFY(store.addEmail(plain) > 0);

    const auto exported = exportMessages(db, profileId, archive, dir);
    QVERIFY(!exported.first);
    QVERIFY(!exported.second.isEmpty());
    const QString text = exported.second.last();
    QVERIFY2(text.contains("1 message(s) could not be exported whole"), qPrintable(text));
    QVERIFY2(text.contains("\"huge report\" from Bob <bob@x.org>, received 2026-03-04T10:21:00Z"), qPrintable(text));
    // The archive holds the other message, and not the placeholder text.
    QVERIFY(ImportPageUnzipProgress::extractDir(archive, dir + "/out", QString()));
    const QStringList files = QDir(dir + "/out/Messages/Inbox").entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(dir + "/out/Messages/Inbox/" + files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("ordinary"));
}

void TestTransferRoundTrip::senderAndReadMark_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("storedFrom");
    QTest::addColumn<bool>("read");
    // How the message is kept: "" an ordinary message, or as its download
    // ("too-large", "undecryptable").
    QTest::addColumn<QString>("kept");
    // The archive file's From line; none for a kept download, which goes as
    // it was received.
    QTest::addColumn<QString>("fileFrom");
    QTest::addColumn<QString>("importedFrom");

    const QString holder = QStringLiteral("Una User <una@example.test>");
    QTest::newRow("received mail from a bare address keeps it")
        << int(InboxEmail) << false << "dan@example.test" << true << ""
        << "dan@example.test"
        << "dan@example.test";
    QTest::newRow("received mail with a name keeps it, unread")
        << int(InboxEmail) << false << "Bob <bob@example.test>" << false << ""
        << "Bob <bob@example.test>"
        << "Bob <bob@example.test>";
    QTest::newRow("received mail in Trash keeps its bare address")
        << int(InboxEmail) << true << "erin@example.test" << true << ""
        << "erin@example.test"
        << "erin@example.test";
    QTest::newRow("sent mail gets the holder's names")
        << int(SentEmail) << false << "una@example.test" << true << "" << holder << holder;
    QTest::newRow("sent mail left unread stays unread")
        << int(SentEmail) << false << "una@example.test" << false << "" << holder << holder;
    QTest::newRow("deleted sent mail gets the holder's names")
        << int(SentEmail) << true << "una@example.test" << true << "" << holder << holder;
    QTest::newRow("a draft gets the holder's names")
        << int(DraftEmail) << false << "una@example.test" << true << "" << holder << holder;
    QTest::newRow("a kept download read stays read")
        << int(InboxEmail) << false << "Bob <bob@x.org>" << true << "too-large"
        << ""
        << "Bob <bob@x.org>";
    QTest::newRow("a kept download unread stays unread")
        << int(InboxEmail) << false << "Bob <bob@x.org>" << false << "too-large"
        << ""
        << "Bob <bob@x.org>";
    QTest::newRow("a message not decrypted, read, stays read")
        << int(InboxEmail) << false << "unknown" << true << "undecryptable"
        << ""
        << "unknown";
}

// An account exported and imported into another one: a sender comes back as
// it was stored (only the user's own mail shows the holder's names), and a
// message comes back read or unread as it was.
void TestTransferRoundTrip::senderAndReadMark()
{
    QFETCH(int, type);
    QFETCH(bool, deleted);
    QFETCH(QString, storedFrom);
    QFETCH(bool, read);
    QFETCH(QString, kept);
    QFETCH(QString, fileFrom);
    QFETCH(QString, importedFrom);
    const QString dir = TestEnv::freshDir("senderread");
    const auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString archive = dir + "/exported.nma";
    int sourceId = 0;
    {
        Store store;
        RawStore &db = store.db();
        const int profileId = store.addProfile("una@example.test", "Una", "User");
        Email email;
        email.setProfileId(profileId);
        email.setType(type);
        email.setIsDeleted(deleted);
        email.setIsRead(read);
        email.setFromAddress(storedFrom);
        email.setSubject("the subject");
        email.setEmailText("the text\n");
        email.setSendingDate(QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC));
        email.setReceivedDate(QDateTime(QDate(2026, 3, 4), QTime(10, 21, 0), Qt::UTC));
        if (!kept.isEmpty()) {
            QByteArray received = receivedMessage("kept", 4096);
            if (kept == "undecryptable") {
                // Encrypted for a key this store does not hold.
                MimeEncryptor encryptor;
                encryptor.generateSessionKey();
                received = "From: Bob <bob@x.org>\r\nDate: Wed, 04 Mar 2026 10:20:30 +0000\r\n"
                    + encryptor.encrypt(received, true);
            }
            const QString raw = keepDownload(profileId, received, "kept-download");
            QVERIFY(!raw.isEmpty());
            email.setEmailText(
                kept == "undecryptable" ? QStringLiteral("placeholder") : MimeParser::tooLargeText(4096));
            sourceId = store.addEmail(email);
            Uuid row(profileId, sourceId, "srv-kept", kept == "undecryptable", raw);
            QVERIFY(DownloadRecords(&db).add(&row));
        } else {
            sourceId = store.addEmail(email);
        }
        QVERIFY(sourceId > 0);
        const auto exported = exportMessages(db, profileId, archive, dir);
        QVERIFY2(exported.first, qPrintable(exported.second.join('\n')));
    }

    if (!fileFrom.isEmpty()) {
        QVERIFY(ImportPageUnzipProgress::extractDir(archive, dir + "/out", QString()));
        const QString folder = deleted ? "Trash" : type == SentEmail ? "Sent" : type == DraftEmail ? "Drafts" : "Inbox";
        QFile file(QStringLiteral("%1/out/Messages/%2/%3").arg(dir, folder).arg(sourceId));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        const int at = bytes.indexOf("\nFrom: ");
        QVERIFY(at > 0);
        QCOMPARE(QString::fromUtf8(bytes.mid(at + 7, bytes.indexOf("\r\n", at) - at - 7)), fileFrom);
    }

    Store store;
    RawStore &db = store.db();
    const int profileId = store.addProfile("new@norvane.example", "New", "Owner");
    const ImportRun run = importArchive(archive, dir + "/import", profileId);
    QVERIFY(run.finished);
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));
    const QList<int> ids = emailIds(db, profileId);
    QCOMPARE(ids.size(), 1);
    const Email email = db.email(ids.first());
    QCOMPARE(email.fromAddress(), importedFrom);
    QCOMPARE(email.isRead(), read);
    QCOMPARE(email.type(), type);
}

QTEST_MAIN(TestTransferRoundTrip)
#include "tst_transferroundtrip.moc"

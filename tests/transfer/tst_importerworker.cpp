// The import worker over hand-written extraction folders: what it stores of
// a message file, where it puts folders and contacts, and how it stops.

#include "CreatedFiles.h"
#include "DownloadRecords.h"
#include "ExportFixture.h"
#include "FileUtils.h"
#include "FileUtils_p.h"
#include "ImportExportUtils.h"
#include "ImporterWorker.h"
#include "MimeEncryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "RoundTripFixture.h"
#include "TestEnv.h"

#include "AddressBook.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <unistd.h>

using namespace ExportTest;

namespace {

const QString kAccount = QStringLiteral("ann@norvane.example");

QByteArray message(const QByteArray &extraHeaders, const QByteArray &subject = "s")
{
    return "From: Bob <bob@x.org>\r\nSubject: " + subject + "\r\nDate: Tue, 03 Mar 2026 10:00:00 +0000\r\n"
        + extraHeaders + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n";
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Result
{
    bool success = false;
    QStringList errors;
    QStringList progress;
    QStringList imported;
    int created = 0;
};

Result run(ImporterWorker &worker, const std::function<void(const QString &)> &onProgress = {})
{
    Result result;
    QObject::connect(&worker, &ImporterWorker::importFinished, [&](bool ok) { result.success = ok; });
    QObject::connect(&worker, &ImporterWorker::error, [&](const QString &text) { result.errors << text; });
    QObject::connect(&worker, &ImporterWorker::progressChanged, [&](const QString &text) {
        result.progress << text;
        if (onProgress)
            onProgress(text);
    });
    QObject::connect(&worker, &ImporterWorker::customFolderCreated, [&](int, int) { ++result.created; });
    QObject::connect(&worker, &ImporterWorker::folderImported, [&](int, int folder, bool standard) {
        result.imported << QStringLiteral("%1 %2").arg(folder).arg(standard ? "true" : "false");
    });
    worker.startProcessing();
    return result;
}

// A message with an attachment of `size` bytes of its own pattern, so that
// files take different times to parse.
QByteArray messageWithAttachment(int i, int size)
{
    QByteArray attachment(size, Qt::Uninitialized);
    quint32 x = 2654435761u * quint32(i + 1);
    for (int k = 0; k < size; ++k) {
        x = x * 1664525u + 1013904223u;
        attachment[k] = char(x >> 24);
    }
    QByteArray text = "From: Bob <bob@x.org>\r\nTo: Ann <ann@norvane.example>\r\nSubject: m" + QByteArray::number(i)
        + "\r\nDate: Tue, 03 Mar 2026 10:00:00 +0000\r\nX-Norvane-Uuid: u-" + QByteArray::number(i)
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
          "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n"
          "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
          "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    return text + attachment.toBase64() + "\r\n--b--\r\n";
}

QByteArray attachmentOf(int i, int size)
{
    const QByteArray text = messageWithAttachment(i, size);
    const int start = text.indexOf("base64\r\n\r\n") + 10;
    return QByteArray::fromBase64(text.mid(start, text.indexOf("\r\n--b--") - start));
}

// Every stored file of the store, relative to the files folder.
QSet<QString> filesInStore()
{
    QSet<QString> files;
    const QString root = Utils::filesDir();
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next().mid(root.size()));
    return files;
}

// The subjects in the order of storing, and whether each stored message has
// its one attachment with its bytes; the attachment files are taken out of
// `files`.
QStringList storedMessages(
    RawStore &db, int profileId, const QHash<QString, QByteArray> &expected, QSet<QString> *files)
{
    QStringList subjects;
    for (int id : emailIds(db, profileId)) {
        const QString subject = db.email(id).subject();
        const QList<Attachment> attachments = db.attachmentsList(id);
        const bool whole = attachments.size() == 1
            && storedFileBytes(attachments.first().relativeFilePath()) == expected.value(subject);
        subjects << (whole ? subject : subject + " (not whole)");
        for (const Attachment &attachment : attachments)
            files->remove(attachment.relativeFilePath());
    }
    return subjects;
}

} // namespace

class TestImporterWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void folderNames_data();
    void folderNames();
    void messageFields_data();
    void messageFields();
    void folders();
    void stopEndsBeforeTheNextMessage();
    void parsedAheadStoredInFileOrder_data();
    void parsedAheadStoredInFileOrder();
    void stopFromAnotherThreadEndsTheParses();
    void contactsBook_data();
    void contactsBook();
    void failures_data();
    void failures();
    void unreadableMessageKeepsItsFile_data();
    void unreadableMessageKeepsItsFile();
    void filesOnDiskBeforeTheirRows_data();
    void filesOnDiskBeforeTheirRows();
    void keptLinesNotTakenOnTheirWord_data();
    void keptLinesNotTakenOnTheirWord();

private:
    Store *m_store = nullptr;
    int m_profileId = 0;
    QString m_dir;
};

void TestImporterWorker::init()
{
    m_store = new Store;
    m_profileId = m_store->addProfile(kAccount, "Ann", "Lee");
    m_dir = TestEnv::freshDir("import");
}

void TestImporterWorker::cleanup()
{
    delete m_store;
    m_store = nullptr;
}

void TestImporterWorker::folderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<int>("id");
    QTest::newRow("Inbox") << "Inbox" << false << 1;
    QTest::newRow("Outbox") << "Outbox" << false << 2;
    QTest::newRow("Drafts") << "Drafts" << false << 3;
    QTest::newRow("Sent") << "Sent" << false << 4;
    QTest::newRow("Spam") << "Spam" << false << 5;
    QTest::newRow("Trash") << "Trash" << false << 6;
    QTest::newRow("names are case-sensitive") << "inbox" << true << 0;
    QTest::newRow("any other name is custom") << "Projects" << true << 0;
}

void TestImporterWorker::folderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, custom);
    QFETCH(int, id);
    QCOMPARE(ImportExportUtils::isCustomFolderName(name), custom);
    QCOMPARE(ImportExportUtils::standardFolderId(name), id);
}

void TestImporterWorker::messageFields_data()
{
    QTest::addColumn<QByteArray>("headers");
    // A pattern the stored message's text must hold.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("read");

    QTest::newRow("a message waiting to be sent becomes a draft")
        << QByteArray("X-Norvane-Email-Type: 1\r\n") << "type 3" << true;
    QTest::newRow("a type past the known ones is received mail")
        << QByteArray("X-Norvane-Email-Type: 7\r\n") << "type 0" << false;
    QTest::newRow("a negative type is received mail")
        << QByteArray("X-Norvane-Email-Type: -2\r\n") << "type 0" << false;
    QTest::newRow("sent mail stays sent") << QByteArray("X-Norvane-Email-Type: 2\r\n") << "type 2" << true;
    QTest::newRow("named recipients keep address and alias apart")
        << QByteArray("To: \"Doe, John\" <john@x.org>, Jane Roe <jane@x.org>, plain@x.org\r\n")
        << "recipient 0 Doe, John <john@x.org>\nrecipient 0 Jane Roe <jane@x.org>\nrecipient 0  <plain@x.org>" << false;
    QTest::newRow("every Bcc is kept") << QByteArray("Bcc: one@x.org, Two <two@x.org>\r\n")
                                       << "recipient 2  <one@x.org>\nrecipient 2 Two <two@x.org>" << false;
    QTest::newRow("a favorite stays one") << QByteArray("X-Norvane-Favorite: yes\r\n") << "favorite 1" << false;
    QTest::newRow("a message without Message-ID gets one") << QByteArray() << "message-id \\S+@\\S+" << false;
    // The read mark: as the file says; a file without one (an older
    // archive) gives the user's own mail read and received mail unread.
    QTest::newRow("received mail read stays read")
        << QByteArray("X-Norvane-Email-Type: 0\r\nX-Norvane-Read: yes\r\n") << "type 0" << true;
    QTest::newRow("sent mail left unread stays unread")
        << QByteArray("X-Norvane-Email-Type: 2\r\nX-Norvane-Read: No\r\n") << "type 2" << false;
    QTest::newRow("an older archive's draft is read") << QByteArray("X-Norvane-Email-Type: 3\r\n") << "type 3" << true;
    QTest::newRow("an older archive's received mail is unread")
        << QByteArray("X-Norvane-Email-Type: 0\r\n") << "type 0" << false;
    QTest::newRow("an unknown read mark counts as none")
        << QByteArray("X-Norvane-Email-Type: 0\r\nX-Norvane-Read: 1\r\n") << "type 0" << false;
}

void TestImporterWorker::messageFields()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, expected);
    QFETCH(bool, read);
    writeFile(m_dir + "/Messages/Inbox/1", message(headers));
    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox" });
    const Result result = run(worker);
    QVERIFY(result.success);
    const QMap<QString, QString> stored = describeAccount(m_store->db(), m_profileId);
    QCOMPARE(stored.size(), 1);
    QVERIFY2(stored.first().contains(QRegularExpression("\n" + expected)), qPrintable(stored.first()));
    QVERIFY2(stored.first().contains(read ? "\nread 1\n" : "\nread 0\n"), qPrintable(stored.first()));
    // The archive keeps no choice about remote content: whatever the
    // message's folder or type, it is stored blocked.
    QSqlQuery query(m_store->db().db());
    QVERIFY(query.exec("SELECT is_remote_content_blocked FROM email"));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    // The extraction folder is removed after a successful import.
    QVERIFY(!QFileInfo::exists(m_dir));
}

void TestImporterWorker::folders()
{
    const QByteArray withUuid = message("X-Norvane-Uuid: 22222222-0000-4000-8000-000000000001\r\n", "uuid");
    writeFile(m_dir + "/Messages/Trash/1", message("", "trash"));
    writeFile(m_dir + "/Messages/Spam/1", message("", "spam"));
    writeFile(m_dir + "/Messages/Projects/9", message("", "nine"));
    writeFile(m_dir + "/Messages/Projects/10", message("", "ten"));
    writeFile(m_dir + "/Messages/Inbox/1", withUuid);
    writeFile(m_dir + "/Messages/Ignored/1", message("", "ignored"));
    const QString copy = TestEnv::freshDir("import-copy");
    QVERIFY(QProcess::execute("cp", { "-a", m_dir + "/.", copy }) == 0);
    // A download refused here is no reason to leave the archive's copy out;
    // the refusal stays until the server shows the same message under that
    // id (DownloadRecords::settleServerCheck).
    bool refused = false;
    DownloadRecords(&m_store->db())
        .refuse(m_profileId, "22222222-0000-4000-8000-000000000001", DownloadRecords::Refusal::NotSynced, 0, QString(),
            &refused);
    QVERIFY(refused);

    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox", "Projects", "Spam", "Trash" });
    const Result first = run(worker);
    QVERIFY(first.success);
    QCOMPARE(DownloadRecords(&m_store->db()).refusals(m_profileId).size(), 1);
    const int projects = m_store->db().customFolderByName(m_profileId, "Projects").id();
    QVERIFY(projects > 0);
    QCOMPARE(first.created, 1);
    // Folders in name order; the one not chosen is neither stored nor told.
    QCOMPARE(first.imported, QStringList({ "1 true", QStringLiteral("%1 false").arg(projects), "5 true", "6 true" }));
    // Files in text order: "10" before "9".
    QVERIFY(first.progress.indexOf(QRegularExpression("Processing message: 1 of 2 from \"Projects\" folder")) >= 0);
    QStringList subjects;
    for (int id : emailIds(m_store->db(), m_profileId)) {
        const Email email = m_store->db().email(id);
        subjects << QStringLiteral("%1 deleted=%2 spam=%3 folder=%4")
                        .arg(email.subject())
                        .arg(email.isDeleted())
                        .arg(email.isSpam())
                        .arg(email.customFolderId() == projects);
    }
    QCOMPARE(subjects,
        QStringList({ "uuid deleted=0 spam=0 folder=0", "ten deleted=0 spam=0 folder=1",
            "nine deleted=0 spam=0 folder=1", "spam deleted=0 spam=1 folder=0", "trash deleted=1 spam=0 folder=0" }));

    // Again: the folder is reused, the message with a uuid is not stored
    // twice, those without one are.
    ImporterWorker again;
    again.setProfileId(m_profileId);
    again.setDataDir(copy);
    again.setFolders({ "Inbox", "Projects", "Spam", "Trash" });
    const Result second = run(again);
    QVERIFY(second.success);
    QCOMPARE(second.created, 0);
    QCOMPARE(emailIds(m_store->db(), m_profileId).size(), 5 + 4);
}

void TestImporterWorker::stopEndsBeforeTheNextMessage()
{
    for (int i = 1; i <= 6; ++i)
        writeFile(QStringLiteral("%1/Messages/Inbox/%2").arg(m_dir).arg(i), message("", QByteArray::number(i)));
    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox" });
    const Result result = run(worker, [&](const QString &text) {
        if (text.startsWith("Processing message: 4 of"))
            worker.stop();
    });
    QVERIFY(result.success);
    // The three parsed before the stop are stored whole; no file is left
    // behind for the abandoned one.
    QCOMPARE(emailIds(m_store->db(), m_profileId).size(), 3);
    QVERIFY(!result.progress.contains("Processing message: 5 of 6 from \"Inbox\" folder"));
}

void TestImporterWorker::parsedAheadStoredInFileOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("batch");
    QTest::newRow("one thread parsing ahead") << 1 << 7;
    QTest::newRow("four threads parsing ahead") << 4 << 7;
    QTest::newRow("four threads, one message a batch") << 4 << 1;
}

// Files are parsed ahead on several threads and end out of order (every
// fifth is large): they are still stored in file order, each once and
// whole, and no attachment file is left without its message.
void TestImporterWorker::parsedAheadStoredInFileOrder()
{
    QFETCH(int, threads);
    QFETCH(int, batch);
    const int count = 120;
    QHash<QString, QByteArray> expected;
    QStringList order;
    for (int i = 0; i < count; ++i) {
        const int size = i % 5 == 0 ? 300000 : 100 + i;
        writeFile(QStringLiteral("%1/Messages/Inbox/%2").arg(m_dir).arg(i, 4, 10, QLatin1Char('0')),
            messageWithAttachment(i, size));
        expected.insert(QStringLiteral("m%1").arg(i), attachmentOf(i, size));
        order << QStringLiteral("m%1").arg(i);
    }
    // Copied before the run: the worker removes its folder at the end.
    const QString copy = TestEnv::freshDir("import-again");
    QVERIFY(QProcess::execute("cp", { "-a", m_dir + "/.", copy }) == 0);

    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox" });
    worker.setParseThreads(threads);
    worker.setBatchSize(batch);
    const Result result = run(worker);
    QVERIFY(result.success);
    QSet<QString> files = filesInStore();
    QCOMPARE(storedMessages(m_store->db(), m_profileId, expected, &files), order);
    QCOMPARE(files, QSet<QString>());

    // A second run parses every file again and stores none of them.
    ImporterWorker again;
    again.setProfileId(m_profileId);
    again.setDataDir(copy);
    again.setFolders({ "Inbox" });
    again.setParseThreads(threads);
    QVERIFY(run(again).success);
    files = filesInStore();
    QCOMPARE(storedMessages(m_store->db(), m_profileId, expected, &files), order);
    QCOMPARE(files, QSet<QString>());
}

// stop() from another thread while a file of the folder is being parsed
// ahead: its parse writes no further part, the run ends, the messages before
// the stop are stored whole and in order, and the files parsed for messages
// not stored are gone. The parts written after the stop are counted, not
// timed: a stop that does not reach the parser shows as thousands of them
// on any machine.
void TestImporterWorker::stopFromAnotherThreadEndsTheParses()
{
    const int count = 400;
    QHash<QString, QByteArray> expected;
    for (int i = 0; i < count; ++i) {
        const int size = 20000 + i;
        writeFile(QStringLiteral("%1/Messages/Inbox/%2").arg(m_dir).arg(i, 4, 10, QLatin1Char('0')),
            messageWithAttachment(i, size));
        expected.insert(QStringLiteral("m%1").arg(i), attachmentOf(i, size));
    }
    // A file of 20,000 parts, a stored file for each: its parse is at work
    // when the stop comes.
    const int slowParts = 20000;
    QByteArray slow = "From: Bob <bob@x.org>\r\nSubject: slow\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (int part = 0; part < slowParts; ++part)
        slow += "--b\r\nContent-Type: application/octet-stream\r\n\r\nQUJD\r\n";
    writeFile(m_dir + "/Messages/Inbox/0060", slow + "--b--\r\n");
    // Every folder a stored file can be made in, watched before the run.
    const QString filesDir = Utils::filesDir();
    const QString hex = QStringLiteral("0123456789abcdef");
    QStringList storageFolders;
    for (const QChar first : hex) {
        for (const QChar second : hex) {
            storageFolders << filesDir + first + QLatin1Char('/') + second;
            QVERIFY(FileUtils::makeOwnerOnlyFolder(storageFolders.last()));
        }
    }
    CreatedFiles created(storageFolders);
    QVERIFY(created.isWatching());

    const int parseThreads = 4;
    auto *worker = new ImporterWorker;
    worker->setProfileId(m_profileId);
    worker->setDataDir(m_dir);
    worker->setFolders({ "Inbox" });
    worker->setParseThreads(parseThreads);
    worker->setBatchSize(4);
    // The worker's thread waits at the 10th message until stop() is called;
    // the parse threads go on meanwhile, up to the slow file.
    QSemaphore reached;
    QSemaphore stopCalled;
    connect(
        worker, &ImporterWorker::progressChanged, worker,
        [&](const QString &text) {
            if (text.startsWith("Processing message: 10 of")) {
                reached.release();
                stopCalled.acquire();
            }
        },
        Qt::DirectConnection);
    std::atomic<bool> success { false };
    connect(
        worker, &ImporterWorker::importFinished, worker, [&](bool ok) { success = ok; }, Qt::DirectConnection);
    QThread thread;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::started, worker, &ImporterWorker::startProcessing);
    connect(worker, &ImporterWorker::importFinished, &thread, &QThread::quit, Qt::DirectConnection);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    // On a failed check too, the thread ends (and deletes the worker) before
    // it goes.
    const auto join = qScopeGuard([&] {
        stopCalled.release();
        thread.wait();
    });
    QVERIFY(reached.tryAcquire(1, 60000));
    // The 399 other files make a stored file each: past 1,000 the slow
    // file's parse is writing its parts.
    QVERIFY(created.waitForCount(1000, 60000));
    worker->stop();
    created.clear();
    stopCalled.release();
    QVERIFY(thread.wait(60000));
    QVERIFY(success);
    // At most the part each parser had begun when the stop came.
    const int afterStop = created.names().size();
    qDebug() << "stored files made after the stop:" << afterStop;
    QVERIFY2(afterStop <= parseThreads, qPrintable(QString::number(afterStop)));

    QSet<QString> files = filesInStore();
    QStringList first9;
    for (int i = 0; i < 9; ++i)
        first9 << QStringLiteral("m%1").arg(i);
    QCOMPARE(storedMessages(m_store->db(), m_profileId, expected, &files), first9);
    QCOMPARE(files, QSet<QString>());
}

void TestImporterWorker::contactsBook_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("book");
    QTest::newRow("the personal book by name") << QString() << "Personal Address Book";
    QTest::newRow("a renamed personal book is used") << "UPDATE address_book SET name = 'Mine' WHERE is_collected = 0"
                                                     << "Mine";
    QTest::newRow("without a personal book one is made") << "DELETE FROM address_book WHERE is_collected = 0"
                                                         << "Personal Address Book";
}

void TestImporterWorker::contactsBook()
{
    QFETCH(QString, statement);
    QFETCH(QString, book);
    if (!statement.isEmpty())
        QVERIFY(m_store->db().exec(statement));
    QVERIFY(m_store->addContact({ "known@x.org", "Known" }));
    writeFile(m_dir + "/Contacts/contacts.csv",
        "Email Home,First Name\nnew@x.org,New\n,Nobody\nknown@x.org,Again\nunchecked@x.org,No\n");
    ImportPageSelectContacts page;
    page.loadContacts(m_dir);
    QCOMPARE(page.model()->rowCount(), 4);
    page.model()->setChecked(3, Qt::Unchecked);
    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setContactsModel(page.model());
    worker.setImportContacts(true);
    const Result result = run(worker);
    QVERIFY(result.success);
    QVERIFY(result.progress.contains("Contacts are imported."));
    const Contact added = m_store->db().contactByEmailHome("new@x.org");
    QCOMPARE(added.firstName(), QStringLiteral("New"));
    QString name;
    for (const AddressBook &b : m_store->db().addressBookList()) {
        if (b.id() == added.addressBookId())
            name = b.name();
    }
    QCOMPARE(name, book);
    // The empty, the known and the unchecked row add nothing.
    QCOMPARE(m_store->db().contactsList().size(), 2);
}

void TestImporterWorker::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("error");
    QTest::newRow("a missing folder fails") << "missing" << false << "Directory does not exists";
    QTest::newRow("a folder without Messages fails") << "no messages" << false << "Messages dir does not exists in %1";
    QTest::newRow("contacts without a table fail") << "no model" << false << "Failed to import contacts";
    // As root every file is readable: all four are stored.
    const bool root = ::geteuid() == 0;
    QTest::newRow("an unreadable file ends its folder and is counted")
        << "unreadable" << root << (root ? QString() : QStringLiteral("2 message(s) could not be stored."));
    QTest::newRow("messages the store refuses are counted and the files kept")
        << "refused" << false << "2 message(s) could not be stored.";
}

void TestImporterWorker::failures()
{
    QFETCH(QString, setup);
    QFETCH(bool, success);
    QFETCH(QString, error);
    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(setup == "missing" ? m_dir + "/none" : m_dir);
    worker.setFolders({ "Inbox", "Sent" });
    if (setup == "no model")
        worker.setImportContacts(true);
    if (setup == "unreadable") {
        writeFile(m_dir + "/Messages/Inbox/1", message("", "first"));
        writeFile(m_dir + "/Messages/Inbox/2", message("", "locked"));
        writeFile(m_dir + "/Messages/Inbox/3", message("", "after"));
        writeFile(m_dir + "/Messages/Sent/1", message("", "sent"));
        QFile::setPermissions(m_dir + "/Messages/Inbox/2", QFile::WriteOwner);
    }
    if (setup == "refused") {
        writeFile(m_dir + "/Messages/Inbox/1", message("", "refused"));
        writeFile(m_dir + "/Messages/Inbox/2", message("", "kept"));
        writeFile(m_dir + "/Messages/Sent/1", message("", "refused"));
        QVERIFY(m_store->db().exec("CREATE TRIGGER refuse BEFORE INSERT ON email WHEN NEW.subject = 'refused' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    const Result result = run(worker);
    QCOMPARE(result.success, success);
    QCOMPARE(result.errors, error.isEmpty() ? QStringList() : QStringList { QString(error).replace("%1", m_dir) });
    if (setup == "unreadable") {
        QStringList subjects;
        for (int id : emailIds(m_store->db(), m_profileId))
            subjects << m_store->db().email(id).subject();
        if (::geteuid() != 0)
            QCOMPARE(subjects, QStringList({ "first", "sent" }));
        QCOMPARE(result.imported, QStringList({ "1 true", "4 true" }));
    }
    if (setup == "refused") {
        QVERIFY(m_store->db().exec("DROP TRIGGER refuse"));
        QStringList subjects;
        for (int id : emailIds(m_store->db(), m_profileId))
            subjects << m_store->db().email(id).subject();
        QCOMPARE(subjects, QStringList({ "kept" }));
        // The extracted files stay for another try.
        QVERIFY(QFileInfo::exists(m_dir + "/Messages/Inbox/1"));
        QVERIFY(QFileInfo::exists(m_dir + "/Messages/Sent/1"));
    }
}

void TestImporterWorker::unreadableMessageKeepsItsFile_data()
{
    QTest::addColumn<QByteArray>("serverId");
    QTest::newRow("with its server id") << QByteArray("33333333-0000-4000-8000-000000000001");
    QTest::newRow("without a server id") << QByteArray();
}

// A message on which the MIME library throws (one bare LF after a nested
// multipart's closing boundary) ends neither the import nor the process: it
// is stored by its header with a text that says so, its file kept as a
// download of the account that "Save Message" gives back as it was.
void TestImporterWorker::unreadableMessageKeepsItsFile()
{
    QFETCH(QByteArray, serverId);
    const QByteArray unreadable = "From: Bob <bob@x.org>\r\nSubject: unreadable\r\n"
        + (serverId.isEmpty() ? QByteArray() : "X-Norvane-Uuid: " + serverId + "\r\n")
        + "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
          "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n--A--\n\r\n--B\r\n"
          ".a line with a dot\r\n";
    writeFile(m_dir + "/Messages/Inbox/1", unreadable);
    writeFile(m_dir + "/Messages/Inbox/2", message("", "after"));
    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox" });
    const Result result = run(worker);
    QVERIFY(result.success);
    QCOMPARE(result.errors, QStringList());

    QStringList subjects;
    int unreadableId = 0;
    for (int id : emailIds(m_store->db(), m_profileId)) {
        const Email email = m_store->db().email(id);
        subjects << email.subject();
        if (email.subject() == "unreadable") {
            unreadableId = id;
            QCOMPARE(email.emailText(), MimeParser::unreadableText());
            QCOMPARE(email.fromAddress(), QStringLiteral("Bob <bob@x.org>"));
        }
    }
    QCOMPARE(subjects, QStringList({ "unreadable", "after" }));
    bool ok = false;
    const Uuid row = DownloadRecords(&m_store->db()).recordOf(m_profileId, unreadableId, &ok);
    QVERIFY(ok);
    // The archive's id waits apart for the server's check, the row names an
    // id of its own: retention leaves it be.
    QVERIFY(row.uuid() != QString::fromLatin1(serverId) && DownloadRecords::isServerUid(row.uuid()));
    QVERIFY(row.deletedFromServer());
    QCOMPARE(DownloadRecords(&m_store->db()).awaitingServerCheck(m_profileId).keys(),
        serverId.isEmpty() ? QStringList() : QStringList { QString::fromLatin1(serverId) });
    QVERIFY(!row.decryptFailed());
    QVERIFY(row.mimeFile().startsWith(Utils::profileDataDir(m_profileId)));
    const QString saved = TestEnv::freshDir("saved") + "/message.eml";
    QVERIFY(MimeManager::copyRawMessage(row.mimeFile(), saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), unreadable);
}

void TestImporterWorker::filesOnDiskBeforeTheirRows_data()
{
    QTest::addColumn<QString>("failing"); // the subject whose files' sync reports an I/O error
    QTest::newRow("every file on disk before the row that points at it") << QString();
    QTest::newRow("an attachment's sync fails: that message alone is not stored, its files go") << "m1";
    QTest::newRow("a kept raw file's sync fails: that message alone is not stored") << "unreadable";
}

// An imported message's files (its attachments, the raw file of one kept as
// its download) are on disk before the rows that point at them commit, as
// for received mail: a power cut never leaves a row naming a file that is
// not there. Syncs are counted through the seam: at each file's sync, no row
// may point at it yet.
void TestImporterWorker::filesOnDiskBeforeTheirRows()
{
    QFETCH(QString, failing);
    const QByteArray unreadable = "From: Bob <bob@x.org>\r\nSubject: unreadable\r\nX-Norvane-Uuid: u-kept\r\n"
                                  "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
                                  "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n--A--\n\r\n--B\r\n";
    writeFile(m_dir + "/Messages/Inbox/1", messageWithAttachment(0, 3000));
    writeFile(m_dir + "/Messages/Inbox/2", messageWithAttachment(1, 3000));
    writeFile(m_dir + "/Messages/Inbox/3", unreadable);
    writeFile(m_dir + "/Messages/Inbox/4", messageWithAttachment(3, 3000));

    // How many rows point at the file: an attachment's by its path relative
    // to the files folder, a kept download's by its whole path.
    auto pointedAt = [this](const QString &path) {
        QSqlQuery query(m_store->db().db());
        query.prepare("SELECT (SELECT count(*) FROM attachment WHERE :files || relative_file_path = :path) + "
                      "(SELECT count(*) FROM uuid WHERE mime_file = :path)");
        query.bindValue(":files", Utils::filesDir());
        query.bindValue(":path", path);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    };
    QStringList synced;
    QStringList early;
    FileUtils::setSyncFault([&](const QString &path) {
        if (!QFileInfo(path).isFile())
            return 0;
        synced << path;
        if (pointedAt(path) != 0)
            early << path;
        const bool raw = path.startsWith(Utils::profileDataDir(m_profileId));
        if (failing == "unreadable" && raw)
            return EIO;
        if (failing == "m1" && !raw && storedFileBytes(path.mid(Utils::filesDir().size())) == attachmentOf(1, 3000))
            return EIO;
        return 0;
    });
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    const QStringList rawBefore = QDir(Utils::profileDataDir(m_profileId)).entryList(QDir::Files);

    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox" });
    worker.setBatchSize(2);
    const Result result = run(worker);
    FileUtils::setSyncFault({});
    QCOMPARE(early, QStringList());
    QCOMPARE(result.success, failing.isEmpty());
    QCOMPARE(result.errors,
        failing.isEmpty() ? QStringList() : QStringList { QStringLiteral("1 message(s) could not be stored.") });

    QStringList subjects;
    QStringList stored;
    for (int id : emailIds(m_store->db(), m_profileId)) {
        subjects << m_store->db().email(id).subject();
        for (const Attachment &attachment : m_store->db().attachmentsList(id))
            stored << Utils::filesDir() + attachment.relativeFilePath();
        const Uuid row = DownloadRecords(&m_store->db()).recordOf(m_profileId, id);
        if (!row.mimeFile().isEmpty())
            stored << row.mimeFile();
    }
    QStringList expected { "m0", "m1", "unreadable", "m3" };
    expected.removeAll(failing);
    QCOMPARE(subjects, expected);
    QCOMPARE(stored.size(), failing.isEmpty() ? 4 : 3);
    for (const QString &file : stored)
        QVERIFY2(synced.contains(file), qPrintable(file));
    // The files of the message not stored are gone.
    QSet<QString> left = filesInStore();
    for (const QString &file : stored)
        left.remove(file.mid(Utils::filesDir().size()));
    QCOMPARE(left, QSet<QString>());
    QCOMPARE(QDir(Utils::profileDataDir(m_profileId)).entryList(QDir::Files).size() - rawBefore.size(),
        failing == "unreadable" ? 0 : 1);
}

void TestImporterWorker::keptLinesNotTakenOnTheirWord_data()
{
    QTest::addColumn<QByteArray>("keptLines");
    QTest::addColumn<QByteArray>("body"); // "plain", "sealed" (encrypted) or "broken" (the MIME library throws)
    QTest::addColumn<qint64>("parseLimit"); // 0: the parser's own
    QTest::addColumn<QString>("expected"); // "ordinary", "too large", "unreadable", "placeholder" or "named"
    const QByteArray fields = "; fields=3\r\nX-Norvane-Uuid: u-1\r\nX-Norvane-Email-Type: 0\r\n"
                              "X-Norvane-Favorite: yes\r\n";
    QTest::newRow("too-large on a small readable message: an ordinary message")
        << "X-Norvane-Kept: too-large" + fields << QByteArray("plain") << qint64(0) << "ordinary";
    QTest::newRow("undecryptable on a plain message: an ordinary message")
        << "X-Norvane-Kept: undecryptable" + fields << QByteArray("plain") << qint64(0) << "ordinary";
    QTest::newRow("unreadable on a readable message: an ordinary message")
        << "X-Norvane-Kept: unreadable" + fields << QByteArray("plain") << qint64(0) << "ordinary";
    QTest::newRow("too-large past a lowered limit: kept, its size said as under 1 MB")
        << "X-Norvane-Kept: too-large" + fields << QByteArray("plain") << qint64(64) << "too large";
    QTest::newRow("too-large on a message the MIME library cannot read: kept as unreadable")
        << "X-Norvane-Kept: too-large" + fields << QByteArray("broken") << qint64(0) << "unreadable";
    QTest::newRow("undecryptable on an encrypted message: the placeholder")
        << "X-Norvane-Kept: undecryptable" + fields << QByteArray("sealed") << qint64(0) << "placeholder";
    QTest::newRow("fewer field lines than said: named, the message's own header not eaten")
        << QByteArray("X-Norvane-Kept: too-large; fields=8\r\nX-Norvane-Uuid: u-1\r\n") << QByteArray("plain")
        << qint64(0) << "named";
    QTest::newRow("an unknown kind: named")
        << QByteArray("X-Norvane-Kept: shrunk; fields=0\r\n") << QByteArray("plain") << qint64(0) << "named";
    QTest::newRow("no field count: named")
        << QByteArray("x-norvane-kept too-large\r\n") << QByteArray("plain") << qint64(0) << "named";
}

// The first lines of an archive file that say a message is kept as its raw
// download are outside input: a message the parser reads within its limits
// is stored as an ordinary one, a kept one is filed as the parser finds it,
// and a line that cannot be read is named in the import's error and takes
// nothing of the message with it.
void TestImporterWorker::keptLinesNotTakenOnTheirWord()
{
    QFETCH(QByteArray, keptLines);
    QFETCH(QByteArray, body);
    QFETCH(qint64, parseLimit);
    QFETCH(QString, expected);
    QByteArray raw = message("To: Ann <ann@norvane.example>\r\n", "kept");
    if (body == "sealed") {
        MimeEncryptor encryptor;
        encryptor.generateSessionKey();
        raw = "From: Bob <bob@x.org>\r\nDate: Tue, 03 Mar 2026 10:00:00 +0000\r\n" + encryptor.encrypt(raw, true);
    } else if (body == "broken") {
        raw = "From: Bob <bob@x.org>\r\nSubject: kept\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
              "--B\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n--A--\n\r\n--B\r\n";
    }
    const QString file = m_dir + "/Messages/Inbox/1";
    writeFile(file, keptLines + raw);
    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox" });
    if (parseLimit > 0)
        worker.setParseLimit(parseLimit);
    const Result result = run(worker);

    const QList<int> ids = emailIds(m_store->db(), m_profileId);
    if (expected == "named") {
        QVERIFY(!result.success);
        QCOMPARE(result.errors,
            QStringList { "1 message(s) could not be stored.\nThe first line of these files says how the message is "
                          "kept, but cannot be read: Messages/Inbox/1." });
        QCOMPARE(ids, QList<int>());
        // The extracted file stays, whole, for another try.
        QFile left(file);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), keptLines + raw);
        return;
    }
    QVERIFY2(result.success, qPrintable(result.errors.join('\n')));
    QCOMPARE(ids.size(), 1);
    const Email email = m_store->db().email(ids.first());
    const Uuid row = DownloadRecords(&m_store->db()).recordOf(m_profileId, ids.first());
    // The archive's id, kept apart from the row's own.
    QVERIFY(row.isValid() && row.uuid() != QStringLiteral("u-1"));
    QCOMPARE(DownloadRecords(&m_store->db()).importedUids(m_profileId, DownloadRecords::archiveSource()),
        QStringList { "u-1" });
    QVERIFY(email.isMarked());
    QCOMPARE(row.decryptFailed(), expected == "placeholder");
    if (expected == "ordinary") {
        QCOMPARE(email.subject(), QStringLiteral("kept"));
        QCOMPARE(email.emailText().trimmed(), QStringLiteral("body"));
        QCOMPARE(m_store->db().addressesList(ids.first()).value(0).address(), QStringLiteral("ann@norvane.example"));
        QCOMPARE(row.mimeFile(), QString());
        return;
    }
    if (expected == "too large")
        QCOMPARE(email.emailText(), QStringLiteral("This message is too large to be shown (under 1 MB)."));
    if (expected == "unreadable")
        QCOMPARE(email.emailText(), MimeParser::unreadableText());
    if (expected == "placeholder")
        QCOMPARE(email.subject(), QStringLiteral("***Email decryption failed!***"));
    // "Save Message" gives back the message as it was received.
    const QString saved = TestEnv::freshDir("saved") + "/message.eml";
    QVERIFY(MimeManager::copyRawMessage(row.mimeFile(), saved));
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QCOMPARE(savedFile.readAll(), raw);
}

QTEST_MAIN(TestImporterWorker)
#include "tst_importerworker.moc"

// The import worker over hand-written extraction folders: what it stores of
// a message file, where it puts folders and contacts, and how it stops.

#include "ExportFixture.h"
#include "ImportExportUtils.h"
#include "ImporterWorker.h"
#include "RoundTripFixture.h"
#include "TestEnv.h"

#include "AddressBook.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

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
    void contactsBook_data();
    void contactsBook();
    void failures_data();
    void failures();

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

    QTest::newRow("a message waiting to be sent becomes a draft")
        << QByteArray("X-Norvane-Email-Type: 1\r\n") << "type 3";
    QTest::newRow("a type past the known ones is received mail")
        << QByteArray("X-Norvane-Email-Type: 7\r\n") << "type 0";
    QTest::newRow("a negative type is received mail") << QByteArray("X-Norvane-Email-Type: -2\r\n") << "type 0";
    QTest::newRow("sent mail stays sent") << QByteArray("X-Norvane-Email-Type: 2\r\n") << "type 2";
    QTest::newRow("named recipients keep address and alias apart")
        << QByteArray("To: \"Doe, John\" <john@x.org>, Jane Roe <jane@x.org>, plain@x.org\r\n")
        << "recipient 0 Doe, John <john@x.org>\nrecipient 0 Jane Roe <jane@x.org>\nrecipient 0  <plain@x.org>";
    QTest::newRow("every Bcc is kept") << QByteArray("Bcc: one@x.org, Two <two@x.org>\r\n")
                                       << "recipient 2  <one@x.org>\nrecipient 2 Two <two@x.org>";
    QTest::newRow("a favorite stays one") << QByteArray("X-Norvane-Favorite: yes\r\n") << "favorite 1";
    QTest::newRow("a message without Message-ID gets one") << QByteArray() << "message-id \\S+@\\S+";
}

void TestImporterWorker::messageFields()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, expected);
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
    QVERIFY(stored.first().contains("\nread 0\n"));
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

    ImporterWorker worker;
    worker.setProfileId(m_profileId);
    worker.setDataDir(m_dir);
    worker.setFolders({ "Inbox", "Projects", "Spam", "Trash" });
    const Result first = run(worker);
    QVERIFY(first.success);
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
    QTest::newRow("an unreadable file ends its folder only") << "unreadable" << true << "";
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
}

QTEST_MAIN(TestImporterWorker)
#include "tst_importerworker.moc"

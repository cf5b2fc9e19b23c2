// Contacts through the account archive and back, by the real export and
// import workers: fields that a spreadsheet would take for a formula or a
// number, or that start with the text mark itself, come back as they were
// stored; and the archive's contacts file reads the same through the address
// book's import of a CSV file.
#include "CsvContactsApi.h"
#include "ExporterWorker.h"
#include "RoundTripFixture.h"
#include "TestEnv.h"

#include <QtTest>

using namespace ExportTest;

namespace {

// The fields the address book's import fills: first, middle, last, home,
// work and other address.
QString addressBookFields(const Contact &c)
{
    return QStringList { c.firstName(), c.middleName(), c.lastName(), c.emailHome(), c.emailWork(), c.emailOther() }
        .join(QLatin1Char('|'));
}

} // namespace

class TestContactsRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void markedFieldsComeBack_data();
    void markedFieldsComeBack();
};

void TestContactsRoundTrip::markedFieldsComeBack_data()
{
    QTest::addColumn<QString>("start");
    QTest::newRow("a single quote") << "'";
    QTest::newRow("an equals sign") << "=";
    QTest::newRow("a plus sign") << "+";
    QTest::newRow("a minus sign") << "-";
    QTest::newRow("an at sign") << "@";
    QTest::newRow("a single quote before a plus sign") << "'+";
}

void TestContactsRoundTrip::markedFieldsComeBack()
{
    QFETCH(QString, start);
    const QString dir = TestEnv::freshDir(QStringLiteral("contactsroundtrip"));
    const QString archive = dir + QStringLiteral("/exported.nma");
    // Every field of the first contact starts with the character; the second
    // has it alone, quoted, or in the middle.
    QList<QStringList> stored;
    {
        QStringList every;
        for (int field = 0; field < 17; ++field)
            every << start + QStringLiteral("field %1, \"x\" it's").arg(field);
        every[0] = start + QStringLiteral("ann@x.org");
        every[10] = start + QStringLiteral("1 555 0100");
        QStringList alone;
        for (int field = 0; field < 17; ++field)
            alone << QString();
        alone[0] = QStringLiteral("bob@x.org");
        alone[1] = start;
        alone[2] = QLatin1Char('\'') + start;
        alone[3] = QStringLiteral("O'") + start;
        alone[6] = QLatin1Char('"') + start + QLatin1Char('"');
        alone[9] = start + start;
        alone[16] = QStringLiteral("C:\\") + start + QStringLiteral("\\n\nnext line");
        stored = { every, alone };
    }
    {
        Store store;
        store.addProfile(QStringLiteral("owner@norvane.example"), QStringLiteral("Ann"), QStringLiteral("Lee"));
        for (const QStringList &fields : stored)
            QVERIFY(store.addContact(fields));
        QxtCsvModel model;
        fillContactsModel(&model, store.db().contactsList());
        ExporterWorker exporter;
        exporter.setTempParent(dir + QStringLiteral("/packer"));
        exporter.setArchivePath(archive);
        exporter.setContactsModel(&model);
        exporter.setExportContacts(true);
        QSignalSpy exported(&exporter, &ExporterWorker::exportFinished);
        exporter.startProcessing();
        QCOMPARE(exported.size(), 1);
        QVERIFY(exported.first().first().toBool());
    }

    // The account import.
    Store store;
    const int profileId
        = store.addProfile(QStringLiteral("new@norvane.example"), QStringLiteral("New"), QStringLiteral("Owner"));
    const ImportRun run = importArchive(archive, dir + QStringLiteral("/import"), profileId);
    QVERIFY(run.finished);
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));
    bool ok = false;
    const QList<Contact> contacts = store.db().contactsList(&ok);
    QVERIFY(ok);
    QList<QStringList> imported;
    for (const Contact &contact : contacts)
        imported << contactFields(contact);
    QCOMPARE(imported, stored);

    // The address book's import of the same file.
    QVERIFY(ImportPageUnzipProgress::extractDir(archive, dir + QStringLiteral("/extracted"), QString()));
    CsvContactsApi reader;
    QList<Contact *> read;
    bool withoutEmail = true;
    QVERIFY(reader.parseCsvFile(dir + QStringLiteral("/extracted/Contacts/contacts.csv"), &read, &withoutEmail));
    QStringList readFields;
    for (Contact *contact : qAsConst(read))
        readFields << addressBookFields(*contact);
    qDeleteAll(read);
    QStringList expected;
    for (const Contact &contact : contacts)
        expected << addressBookFields(contact);
    QCOMPARE(readFields, expected);
    QVERIFY(!withoutEmail);
    QVERIFY(QDir(dir).removeRecursively());
}

QTEST_MAIN(TestContactsRoundTrip)
#include "tst_contactsroundtrip.moc"

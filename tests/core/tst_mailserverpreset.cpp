// The servers proposed for a mail domain: the built-in row (configurable in
// config.cfg), the guess for any other domain, and the one process-wide table.
#include "MailServerPreset.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

namespace {
// Joins the four fields into one string, as in "pop.example.org:995 smtp.example.org:465", so one
// comparison covers them and a failure prints the whole preset.
QString presetText(const MailServerPreset &preset)
{
    return QStringLiteral("%1:%2 %3:%4")
        .arg(preset.pop3Host)
        .arg(preset.pop3Port)
        .arg(preset.smtpHost)
        .arg(preset.smtpPort);
}
} // namespace

// The order of the slots matters. The process table must still be empty when its test begins, so
// lookUp works on tables of its own, and the test that rewrites the configuration comes last.
class TestMailServerPreset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lookUp_data();
    void lookUp();
    void processTableIsFilledOnceByTheFirstLookUp();
    void builtInRowComesFromConfiguration();

private:
    QString m_configDir;
};

// The folder is set before the provider is first asked for, so that the rows of lookUp meet the
// built-in values and not a configuration found elsewhere.
void TestMailServerPreset::initTestCase()
{
    m_configDir = TestEnv::freshDir(QStringLiteral("config"));
    SettingsProvider::setConfigDir(m_configDir);
    QVERIFY(SettingsProvider::instance());
}

// Only an exact, case-sensitive match finds the built-in row. Any other text is put behind "pop."
// and "smtp." unchecked, with ports 995 and 465, so even an empty domain yields a preset instead
// of an error.
void TestMailServerPreset::lookUp_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the built-in domain gets its provider's hosts") << "yahoo.com"
                                                                   << "pop.mail.yahoo.com:995 smtp.mail.yahoo.com:465";
    QTest::newRow("any other domain gets the guess") << "example.org"
                                                     << "pop.example.org:995 smtp.example.org:465";
    QTest::newRow("a domain differing only in case gets the guess") << "Yahoo.com"
                                                                    << "pop.Yahoo.com:995 smtp.Yahoo.com:465";
    QTest::newRow("an empty domain gives the bare prefixes") << ""
                                                             << "pop.:995 smtp.:465";
}

void TestMailServerPreset::lookUp()
{
    QFETCH(QString, domain);
    QFETCH(QString, expected);
    // A new table for each row, so the look-up has to do the filling every time.
    MailServerPresets table;
    QCOMPARE(presetText(mailServerPreset(&table, domain)), expected);
    // Any look-up filled the empty table with exactly the built-in row.
    QCOMPARE(table.keys(), QStringList { "yahoo.com" });
}

void TestMailServerPreset::processTableIsFilledOnceByTheFirstLookUp()
{
    MailServerPresets *table = mailServerPresets();
    QVERIFY(table);
    QCOMPARE(mailServerPresets(), table);
    // Fetching the table does not fill it; the look-up below does.
    QVERIFY(table->isEmpty());

    mailServerPreset(table, QStringLiteral("example.org"));
    // The guess for example.org is returned but not stored: the single entry is the built-in row.
    QCOMPARE(table->size(), 1);
    // A changed row survives the next look-up: a table that is not empty is
    // not filled again.
    (*table)[QStringLiteral("yahoo.com")].pop3Host = QStringLiteral("changed.example");
    QCOMPARE(mailServerPreset(table, QStringLiteral("yahoo.com")).pop3Host, QString("changed.example"));
    QCOMPARE(mailServerPresets()->size(), 1);
}

void TestMailServerPreset::builtInRowComesFromConfiguration()
{
    QFile file(m_configDir + QStringLiteral("/config.cfg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[MailServerPreset]\ndomain=mail.test\npop3_host=127.0.0.1\npop3_port=1995\n"
               "smtp_host=127.0.0.2\nsmtp_port=1465\n");
    file.close();
    // The file must be closed first so its bytes are on disk when the provider reads it again.
    SettingsProvider::instance()->reload();

    // A table filled earlier would keep its old row, so the new values can only be seen through an
    // empty one.
    MailServerPresets table;
    QCOMPARE(
        presetText(mailServerPreset(&table, QStringLiteral("mail.test"))), QString("127.0.0.1:1995 127.0.0.2:1465"));
    // The configured row replaces the built-in one instead of joining it. yahoo.com therefore
    // falls back to the guess, pop.yahoo.com, and no longer gets pop.mail.yahoo.com.
    QCOMPARE(presetText(mailServerPreset(&table, QStringLiteral("yahoo.com"))),
        QString("pop.yahoo.com:995 smtp.yahoo.com:465"));

    // Removing the file and reloading puts the provider back to its defaults for whatever runs
    // next.
    QVERIFY(file.remove());
    SettingsProvider::instance()->reload();
}

QTEST_GUILESS_MAIN(TestMailServerPreset)
#include "tst_mailserverpreset.moc"

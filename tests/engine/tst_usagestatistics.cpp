// The daily usage report against the fake registry, with the clock, the
// minute's random source and the retry interval injected.
#include "FakeRegistry.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "UsageStatistics.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

using NorvaneMail::RegistryReply;

namespace {

// The injected clock returns this instant on each call, so the tests can compare stored times with
// literals, and the timer interval with an exact difference.
const QDateTime kNow(QDate(2024, 3, 5), QTime(13, 20, 7), Qt::UTC);

// The caller owns the returned object. The organisation and application name must lead to the same
// store that UsageStatistics opens, or the tests would seed and read values it never sees.
QSettings *storeOf(const QString &application)
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvane"), application);
}

// Opens the store anew on each call, so polling with QTRY_COMPARE sees later writes. A missing key
// gives an empty string.
QString storedValue(const QString &application, const QString &key)
{
    std::unique_ptr<QSettings> settings(storeOf(application));
    return settings->value(key).toString();
}

} // namespace

// Each test prepares a store through application(), then constructs a UsageStatistics on it;
// construction alone decides between sending at once and only planning. Outcomes are read from
// three sides: the requests the fake registry received, the stored values, and the planned time
// with its timer.
class TestUsageStatistics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStartReportsAtOnceAndPlansTomorrow_data();
    void firstStartReportsAtOnceAndPlansTomorrow();
    void startOnAReportedDaySendsNothingAndKeepsThePlan();
    void failureRetriesAfterTheInterval();
    void replyOfAnotherKindIsIgnored();

private:
    // A null random leaves the minute unpredictable, so such tests check only its range. The
    // default retry of five minutes is too long to fire within a test.
    UsageStatistics::Options options(QRandomGenerator *random = nullptr, int retryMs = 300000) const;
    QString application() const;

    std::unique_ptr<FakeRegistry> m_registry;
    QString m_configDir;
};

void TestUsageStatistics::initTestCase()
{
    m_configDir = TestEnv::freshDir(QStringLiteral("installation"));
    RegistryReply::Timeouts timeouts;
    timeouts.replyMs = 2000;
    RegistryReply::setTimeouts(timeouts);
}

void TestUsageStatistics::init()
{
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    // The settings object outlives a test function while the registry is replaced for each, so the
    // new registry's configuration is written first and then reloaded.
    QVERIFY(m_registry->writeConfig(m_configDir));
    SettingsProvider::setConfigDir(m_configDir);
    SettingsProvider::instance()->reload();
    m_registry->setDefaultAnswer({ QStringLiteral("S: OK"), QStringLiteral("!close") });
}

// A settings store of its own for every test function and row, empty (the
// test's HOME outlives a run).
QString TestUsageStatistics::application() const
{
    QString name = QStringLiteral("StatsTest-%1").arg(QString::fromLatin1(QTest::currentTestFunction()));
    if (QTest::currentDataTag())
        name += QLatin1Char('-') + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    std::unique_ptr<QSettings> settings(storeOf(name));
    // Each call wipes the store, so a test calls this once, before it seeds values or constructs
    // the object under test.
    settings->clear();
    settings->sync();
    return name;
}

UsageStatistics::Options TestUsageStatistics::options(QRandomGenerator *random, int retryMs) const
{
    UsageStatistics::Options options;
    options.clock = [] { return kNow; };
    options.random = random;
    options.retryIntervalMs = retryMs;
    return options;
}

void TestUsageStatistics::firstStartReportsAtOnceAndPlansTomorrow_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("deviceText");
    QTest::newRow("device type 0 reports a client") << 0 << "client";
    QTest::newRow("device type 1 reports a connect") << 1 << "connect";
}

void TestUsageStatistics::firstStartReportsAtOnceAndPlansTomorrow()
{
    QFETCH(int, deviceType);
    QFETCH(QString, deviceText);
    const QString app = application();

    UsageStatistics statistics(app, deviceType, options());
    // Read before the event loop runs again, so the identifier must already be stored when the
    // constructor returns, not only after a successful report.
    const QString uuid = storedValue(app, QStringLiteral("ApplicationUUID"));
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                 .match(uuid)
                 .hasMatch(),
        qPrintable(uuid));
    QCOMPARE(statistics.uuid(), uuid);

    QVERIFY(m_registry->waitForRequests(1));
    QCOMPARE(m_registry->requests(),
        QStringList { QStringLiteral("STAT_DEVICE: UID=%1,DEVICE_TYPE=%2").arg(uuid, deviceText) });

    // Polled because the time is stored only once the registry's answer has been handled, which is
    // later than the arrival of the request.
    QTRY_COMPARE(storedValue(app, QStringLiteral("LastUpdated")), QStringLiteral("2024-03-05T13:20:07Z"));
    const QDateTime next = statistics.nextSend();
    QCOMPARE(next.timeSpec(), Qt::UTC);
    QCOMPARE(next.date(), QDate(2024, 3, 6));
    QCOMPARE(next.time().hour(), 0);
    QVERIFY(next.time().minute() >= 0 && next.time().minute() <= 59);
    QCOMPARE(next.time().second(), 0);
    QCOMPARE(next.time().msec(), 0);
    QVERIFY(statistics.isTimerActive());
    // From 13:20:07 to a plan at 00:00 are 38393000 ms; a minute of 59 makes it 41933000 ms. The
    // fixed clock allows an exact comparison.
    QCOMPARE(qint64(statistics.timerInterval()), kNow.msecsTo(next));
}

void TestUsageStatistics::startOnAReportedDaySendsNothingAndKeepsThePlan()
{
    const QString app = application();
    {
        // The scope destroys the settings object, which writes the seeded values out before
        // UsageStatistics reads them.
        std::unique_ptr<QSettings> settings(storeOf(app));
        settings->setValue(QStringLiteral("ApplicationUUID"), QStringLiteral("0b9f4a52-7e31-4c55-9d1e-2a6c0f7b8e13"));
        settings->setValue(QStringLiteral("LastUpdated"), QStringLiteral("2024-03-05T00:41:00Z"));
    }
    QRandomGenerator random(20240305);
    UsageStatistics statistics(app, 0, options(&random));
    const QDateTime planned = statistics.nextSend();
    QCOMPARE(planned.date(), QDate(2024, 3, 6));
    QCOMPARE(planned.time().hour(), 0);
    QVERIFY(statistics.isTimerActive());
    // Runs the event loop for a while, so that a report sent by mistake would have time to
    // connect.
    QTest::qWait(300);
    QCOMPARE(m_registry->connectionCount(), 0);

    // A report that succeeds later the same day plans again: the first plan
    // stays, and no minute is drawn for it.
    QRandomGenerator untouched = random;
    statistics.tryToSendUuid();
    QVERIFY(m_registry->waitForRequests(1));
    QCOMPARE(m_registry->requests().first(),
        QStringLiteral("STAT_DEVICE: UID=0b9f4a52-7e31-4c55-9d1e-2a6c0f7b8e13,DEVICE_TYPE=client"));
    QTRY_COMPARE(storedValue(app, QStringLiteral("LastUpdated")), QStringLiteral("2024-03-05T13:20:07Z"));
    QCOMPARE(statistics.nextSend(), planned);
    // Both generators had the same state before the report, so equal next numbers show that
    // nothing was drawn in between.
    QCOMPARE(random.generate(), untouched.generate());
}

void TestUsageStatistics::failureRetriesAfterTheInterval()
{
    const QString app = application();
    // Replaced before construction, because the constructor already triggers the first report.
    m_registry->setDefaultAnswer({ QStringLiteral("S: FAILED_SERVER_ERROR"), QStringLiteral("!close") });
    QElapsedTimer clock;
    clock.start();
    UsageStatistics statistics(app, 0, options(nullptr, 400));
    QVERIFY(m_registry->waitForRequests(1));
    QTRY_VERIFY(statistics.isTimerActive());
    QCOMPARE(statistics.timerInterval(), 400);
    // A retry is not a plan: the timer runs, but no next send time is set and the day stays
    // unreported.
    QVERIFY(statistics.nextSend().isNull());
    QVERIFY(storedValue(app, QStringLiteral("LastUpdated")).isEmpty());
    const qint64 failedAt = clock.elapsed();

    m_registry->setDefaultAnswer({ QStringLiteral("S: OK"), QStringLiteral("!close") });
    QVERIFY(m_registry->waitForRequests(2));
    // The timer was already running when failedAt was taken, and QTRY_VERIFY polls in steps, so
    // less than the full 400 ms may remain; 350 leaves room for that.
    QVERIFY2(clock.elapsed() - failedAt >= 350, "the retry came before its interval");
    QCOMPARE(m_registry->requests().at(1), m_registry->requests().at(0));
    QTRY_COMPARE(storedValue(app, QStringLiteral("LastUpdated")), QStringLiteral("2024-03-05T13:20:07Z"));
    QCOMPARE(statistics.nextSend().date(), QDate(2024, 3, 6));
}

// Hands the slot a successful GET_IP reply on a day already reported.
void TestUsageStatistics::replyOfAnotherKindIsIgnored()
{
    const QString app = application();
    {
        std::unique_ptr<QSettings> settings(storeOf(app));
        settings->setValue(QStringLiteral("ApplicationUUID"), QStringLiteral("5d0c1f8e-3a47-4b9e-8c21-6f7a9e0d4b32"));
        settings->setValue(QStringLiteral("LastUpdated"), QStringLiteral("2024-03-05T00:05:00Z"));
    }
    UsageStatistics statistics(app, 0, options());
    const QDateTime planned = statistics.nextSend();
    const int interval = statistics.timerInterval();

    QPointer<RegistryReply> reply
        = NorvaneMail::RegistryAccessManager::post(RegistryRequest(RegistryRequest::GET_IP, QVariantMap()), false);
    connect(reply.data(), &RegistryReply::finished, &statistics, &UsageStatistics::handleRegistryReply);
    // The pointer turns null when the reply object is destroyed; the checks wait for that so they
    // don't run ahead of the reply.
    QTRY_VERIFY(reply.isNull());
    QCOMPARE(storedValue(app, QStringLiteral("LastUpdated")), QStringLiteral("2024-03-05T00:05:00Z"));
    QCOMPARE(statistics.nextSend(), planned);
    // Taken for a success, the reply would have stored 13:20:07; taken for a failure, it would
    // have set the retry interval of 300000 ms, far below any planned one.
    QCOMPARE(statistics.timerInterval(), interval);
}

QTEST_GUILESS_MAIN(TestUsageStatistics)
#include "tst_usagestatistics.moc"

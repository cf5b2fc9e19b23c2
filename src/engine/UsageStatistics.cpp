/*
 * Reports a stored uuid to the registry and uses one single-shot timer both for the next day's
 * report and for the retry after a failure. At construction the uuid is loaded or made and then
 * sent, unless the settings show a report for the current UTC day; in that case only the next one
 * is planned. Replies end in handleRegistryReply, which either records the time and plans the next
 * day or starts the retry delay.
 */
#include "UsageStatistics.h"

#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryRequest.h"
#include "Utils.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QVariantMap>

static NamedLogger logger("UsageStatistics");

namespace {
const QString kUuidKey = QStringLiteral("ApplicationUUID");
const QString kLastUpdatedKey = QStringLiteral("LastUpdated");
} // namespace

UsageStatistics::UsageStatistics(const QString &application, int deviceType, QObject *parent)
    : UsageStatistics(application, deviceType, Options(), parent)
{
}

UsageStatistics::UsageStatistics(const QString &application, int deviceType, const Options &options, QObject *parent)
    : QObject(parent)
    , m_organisation(QStringLiteral("Norvane"))
    , m_application(application)
    , m_deviceType(deviceType)
    , m_options(options)
{
    // The defaults must be in place before init runs, as it may already read the clock and draw a
    // random minute.
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_options.random)
        m_options.random = QRandomGenerator::global();
    m_timer.setInterval(m_options.retryIntervalMs);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &UsageStatistics::tryToSendUuid);
    init();
}

UsageStatistics::~UsageStatistics()
{
    m_timer.stop();
}

QString UsageStatistics::deviceTypeText(int deviceType)
{
    switch (deviceType) {
    case 0:
        return QStringLiteral("client");
    case 1:
        return QStringLiteral("connect");
    default:
        return QString();
    }
}

QDateTime UsageStatistics::now() const
{
    // Converted here so that an injected clock in local time still gives UTC days.
    return m_options.clock().toUTC();
}

void UsageStatistics::init()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, m_organisation, m_application);
    if (settings.contains(kUuidKey)) {
        logger.debug(this) << "Application's UUID exists in Settings";
        m_uuid = settings.value(kUuidKey).toString();
        const QDateTime lastUpdated
            = QDateTime::fromString(settings.value(kLastUpdatedKey).toString(), Qt::ISODate).toUTC();
        logger.debug(this) << "Last UUID updated in Registry time:" << lastUpdated.toString(Qt::ISODate);
        // Calendar days are compared, not elapsed hours: after a report at 23:50 UTC, a start at
        // 00:10 sends again. A missing or unreadable time is invalid and also leads to a report.
        if (lastUpdated.isValid() && lastUpdated.date() == now().date()) {
            logger.debug(this) << "Application's UUID already updated today at:" << lastUpdated.toString(Qt::ISODate);
            planNextSending();
        } else {
            tryToSendUuid();
        }
        return;
    }
    logger.debug(this) << "Application's UUID doesn't exist in Settings";
    logger.debug(this) << "No application's UUID in Settings. Create it.";
    m_uuid = Utils::newUuid();
    logger.debug(this) << "Writing Application's UUID to Settings";
    settings.setValue(kUuidKey, m_uuid);
    // Written out before the first report, so that a later start finds the same uuid even when
    // that report fails.
    settings.sync();
    tryToSendUuid();
}

void UsageStatistics::tryToSendUuid()
{
    logger.debug(this) << "Trying to send Application's UUID to Registry";
    sendUuid();
}

void UsageStatistics::sendUuid()
{
    if (m_uuid.isEmpty())
        return;
    logger.debug(this) << "Sending UUID to Registry";
    QVariantMap fields;
    fields.insert(QStringLiteral("UID"), m_uuid);
    fields.insert(QStringLiteral("DEVICE_TYPE"), deviceTypeText(m_deviceType));
    NorvaneMail::RegistryReply *reply
        = NorvaneMail::RegistryAccessManager::post(RegistryRequest(RegistryRequest::STAT_DEVICE, fields), false);
    // Both signals lead to one slot, which tells success from failure by the reply's status.
    connect(reply, &NorvaneMail::RegistryReply::finished, this, &UsageStatistics::handleRegistryReply);
    connect(reply, &NorvaneMail::RegistryReply::error, this, &UsageStatistics::handleRegistryReply);
}

void UsageStatistics::handleRegistryReply()
{
    // The reply is known only through sender(), so this slot has to be reached by a signal of the
    // reply; a plain call normally ends in the error below.
    auto *reply = qobject_cast<NorvaneMail::RegistryReply *>(sender());
    if (!reply) {
        logger.error(this) << "RegistyReply pointer is null";
        return;
    }
    const int status = reply->status();
    const int kind = reply->requestType();
    reply->deleteLater();
    if (kind != RegistryRequest::STAT_DEVICE)
        return;

    if (status == NorvaneMail::RegistryReplyStatus::Ok) {
        logger.debug(this) << "UUID updated on Registry";
        // The time of the answer is stored, not that of the request, and only after a success: a
        // start after a failed report therefore tries again at once.
        const QString lastUpdated = now().toString(Qt::ISODate);
        logger.debug(this) << "Writing Application's UUID last updated time to Settings:" << lastUpdated;
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, m_organisation, m_application);
        settings.setValue(kLastUpdatedKey, lastUpdated);
        settings.sync();
        planNextSending();
        return;
    }
    logger.error(this) << "Registry request to update usage satistics failed with code:" << status;
    m_timer.start(m_options.retryIntervalMs);
    logger.warn(this) << "Resend UUID to Registry after" << m_options.retryIntervalMs / 1000 << "secs";
}

void UsageStatistics::planNextSending()
{
    const QDateTime current = now();
    const QDate tomorrow = current.date().addDays(1);
    // A plan already made for tomorrow stands: another success on the same day draws no new minute
    // and leaves the timer as it is.
    if (m_nextSend.isValid() && m_nextSend.date() == tomorrow)
        return;
    const int minute = int(m_options.random->bounded(60));
    m_nextSend = QDateTime(tomorrow, QTime(0, minute), Qt::UTC);
    // At 22:30 UTC with minute 17 the wait is 107 minutes, or 6420000 ms. The longest, from 00:00
    // to 00:59 of the next day, is 89940000 ms and fits an int.
    m_timer.start(int(current.msecsTo(m_nextSend)));
    logger.debug(this) << "Plan send UUID to Registry tomorrow. Next sending date:" << m_nextSend.toString(Qt::ISODate);
}

/*
 * Checks server settings by running a real login session. A bus event leads to checkConnection(),
 * which builds a POP3 or SMTP session, wires its signals and starts it together with a time limit.
 * Success, error, early close and timeout all end in answer(), which posts the result and
 * schedules the session's deletion. The answered mark lives on the session itself, so checks
 * running side by side share no state.
 */
#include "ConnectionCheckerWorker.h"

#include "ConnectionCheckedEvent.h"
#include "ConnectionCheckedResultEvent.h"
#include "EventBus.h"
#include "HomeBridgeCertificates.h"
#include "NamedLogger.h"
#include "Pop3ProtocolManager.h"
#include "SessionSettings.h"
#include "SmtpProtocolManager.h"
#include "SubscriptionManager.h"

#include <QTimer>

static NamedLogger logger("ConnectionCheckerWorker");

// Set on a session once its check was answered.
static const char AnsweredProperty[] = "connectionCheckAnswered";

ConnectionCheckerWorker::ConnectionCheckerWorker(QObject *parent)
    : QObject(parent)
{
}

ConnectionCheckerWorker::~ConnectionCheckerWorker()
{
    stop();
}

void ConnectionCheckerWorker::start()
{
    // The leading 1 is what Qt's SLOT() macro puts before a signature; the text must match the
    // slot's name and parameter type exactly, as the compiler does not check it.
    m_subscriptions << EventBus::instance()->subscribe(
        &ConnectionCheckedEvent::staticMetaObject, this, "1onConnectionChecked(EventPtr)");
}

void ConnectionCheckerWorker::stop()
{
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void ConnectionCheckerWorker::onConnectionChecked(EventPtr event)
{
    auto *checked = qobject_cast<ConnectionCheckedEvent *>(event.data());
    if (checked)
        checkConnection(checked->connectionSettings());
}

void ConnectionCheckerWorker::checkConnection(const ConnectionSettings &settings)
{
    ProtocolManager *session = nullptr;
    // Protocol numbers run opposite to the directions in the result: POP3 is protocol 1 but
    // direction 0, SMTP is protocol 0 but direction 1.
    switch (settings.protocol()) {
    case 1:
        session = new Pop3ProtocolManager(0);
        break;
    case 0:
        session = new SmtpProtocolManager(0);
        break;
    default:
        logger.error(this) << Q_FUNC_INFO << "Unknown connection protocol " << QString::number(settings.protocol());
        // No session exists to report anything, so the failure is posted right here, with
        // direction 0.
        EventBus::instance()->postEvent(ConnectionCheckedResultEvent(ProtocolManager::InternalError, 0));
        return;
    }
    applyServerSettings(session, settings);
    session->setConnectTimeout(m_connectTimeoutMs);
    // Settings of an account with a known HomeBridge, or of a service account
    // being added whose HomeBridge was just found: only its certificate is accepted.
    const HomeBridgeCertificates *certificates = HomeBridgeCertificates::instance();
    // Settings without a profile id yet can only be matched by their user name.
    const QSslCertificate pinned = settings.profileId() > 0 ? certificates->certificate(settings.profileId())
                                                            : certificates->certificateForAddress(settings.username());
    if (!pinned.isNull())
        session->setPeerCertificate(pinned);
    connect(session, &ProtocolManager::authenticated, this, &ConnectionCheckerWorker::connectionCheckedOk);
    connect(session, &ProtocolManager::error, this, &ConnectionCheckerWorker::connectionCheckedError);
    connect(session, &ProtocolManager::disconnected, this, &ConnectionCheckerWorker::connectionClosed);
    // Runs last before the start, so the hook sees a session that is fully set up and can still
    // change it.
    if (m_sessionSetup)
        m_sessionSetup(session);
    // Goes with the session: a check answered in time never fires it.
    auto *bound = new QTimer(session);
    bound->setSingleShot(true);
    // The captured session cannot dangle: the timer is its child and dies with it.
    connect(bound, &QTimer::timeout, this, [this, session] { checkTookTooLong(session); });
    bound->start(m_checkTimeoutMs);
    session->start();
}

void ConnectionCheckerWorker::checkTookTooLong(ProtocolManager *session)
{
    // An answered session lives on until its deferred deletion, so the timer can still fire in
    // between.
    if (session->property(AnsweredProperty).toBool())
        return;
    logger.warn(this) << "the connection check took longer than" << m_checkTimeoutMs << "ms; answered as failed";
    // answer() only schedules the deletion, so the session is still valid for the disconnect
    // below.
    answer(session, ProtocolManager::ConnectionError);
    // Nothing the session still reports is an answer of this check.
    session->disconnect(this);
}

void ConnectionCheckerWorker::connectionCheckedOk()
{
    answer(sender(), ProtocolManager::NoError);
}

void ConnectionCheckerWorker::connectionCheckedError(ProtocolManager::ProtocolError error)
{
    answer(sender(), error);
}

void ConnectionCheckerWorker::connectionClosed()
{
    // Closed before the login succeeded or failed: the check failed. After an
    // answer this is only the connection going away.
    QObject *session = sender();
    if (session && !session->property(AnsweredProperty).toBool()) {
        logger.warn(this) << "connection closed before the check had an answer";
        answer(session, ProtocolManager::ConnectionError);
    }
}

// The session's class gives the direction; a null or foreign object matches neither cast and is
// only logged.
void ConnectionCheckerWorker::answer(QObject *session, int error)
{
    int direction = 0;
    if (qobject_cast<Pop3ProtocolManager *>(session)) {
        direction = 0;
    } else if (qobject_cast<SmtpProtocolManager *>(session)) {
        direction = 1;
    } else {
        logger.error(this) << Q_FUNC_INFO << "Unknown connection protocol for object "
                           << QString::number(quintptr(session), 16);
        return;
    }
    // Marked before anything else, so that a later close or timeout of this session does not post
    // a second result.
    session->setProperty(AnsweredProperty, true);
    EventBus::instance()->postEvent(ConnectionCheckedResultEvent(error, direction));
    // Deferred because this usually runs inside a signal of the session, which must not be
    // destroyed while it is still emitting.
    session->deleteLater();
}

#pragma once

// Shared by the worker tests: a fresh encrypted store with accounts, a worker
// running on a thread of the test's own, and a log of the events the workers
// post on the bus.

#include "AuthErrorEvent.h"
#include "ConnectionCheckedResultEvent.h"
#include "DbManager.h"
#include "DovecotServer.h"
#include "EventBus.h"
#include "MessageDecryptedResultEvent.h"
#include "PasswordHolder.h"
#include "ProfileUpdatedEvent.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "SubscriptionManager.h"
#include "Utils.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>

#include <functional>

namespace EngineTest {

// A store connection of the test's thread that also runs raw statements.
class Store : public DbManager
{
public:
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
    bool exec(const QString &statement)
    {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            qWarning() << "statement failed:" << statement << query.lastError();
            return false;
        }
        return true;
    }
};

// Removes the store and the stored files, sets the application password and
// makes a new store; the returned connection belongs to the calling thread.
inline Store *freshStore(const QByteArray &applicationPassword = "app secret")
{
    QDir(Utils::dataDir()).removeRecursively();
    PasswordHolder::instance()->setPassword(applicationPassword);
    auto *store = new Store;
    store->init();
    return store;
}

struct Server
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    QString user = QStringLiteral("");
    QString password = QStringLiteral("");
    int security = 0;
};

// The account's incoming server: the dovecot's POP3 port and login.
inline Server pop3Of(const DovecotServer &dovecot)
{
    Server pop3;
    pop3.port = dovecot.pop3Port();
    pop3.user = dovecot.user();
    pop3.password = dovecot.password();
    return pop3;
}

// An active account with its outgoing SMTP and incoming POP3 settings.
inline int addAccount(DbManager *db, const QString &email, bool service, int type, const Server &smtp,
    const Server &pop3, const QString &firstName = QString(), const QString &lastName = QString())
{
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setFirstName(firstName);
    profile.setLastName(lastName);
    profile.setIsNorvaneMail(service);
    profile.setIsActiveProfile(true);
    profile.setType(type);
    if (!db->addProfile(&profile))
        return 0;
    ConnectionSettings out(0, profile.id(), 0, ConnectionSettings::Outgoing, smtp.host, smtp.port, smtp.user,
        smtp.password, smtp.security);
    ConnectionSettings in(0, profile.id(), 1, ConnectionSettings::Incoming, pop3.host, pop3.port, pop3.user,
        pop3.password, pop3.security);
    if (!db->addConnectionSettings(&out) || !db->addConnectionSettings(&in))
        return 0;
    return profile.id();
}

// Runs one worker on a thread of the test's own: made, started, called and
// deleted on that thread.
template <typename Worker> class WorkerThread
{
public:
    explicit WorkerThread(const std::function<void(Worker *)> &setup = {})
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        call([&](Worker *) {
            m_worker = new Worker;
            if (setup)
                setup(m_worker);
            m_worker->start();
        });
    }
    ~WorkerThread()
    {
        call([&](Worker *) {
            delete m_worker;
            m_worker = nullptr;
        });
        m_thread.quit();
        m_thread.wait();
    }
    // Runs f on the worker's thread and waits for it.
    void call(const std::function<void(Worker *)> &f)
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { f(m_worker); }, Qt::BlockingQueuedConnection);
    }
    Worker *worker() const { return m_worker; }

private:
    QThread m_thread;
    QObject m_context;
    Worker *m_worker = nullptr;
};

// The events posted by the workers, as texts, in order of arrival:
//   "progress <profile> <direction> <value> <state> <text>", "auth <profile> <direction>",
//   "checked <error> <direction>", "decrypted <profile> <message id>",
//   "profile <id> <first name> <last name> <address>".
class EventLog : public QObject
{
    Q_OBJECT
public:
    EventLog()
    {
        EventBus *bus = EventBus::instance();
        // Results that workers of an earlier row posted just before their
        // threads ended may still wait for their dispatch. Handed out after
        // this log subscribes, one of them would read as this run's: a fresh
        // store gives the account the same id again. They go out now, to the
        // subscribers of their own time.
        QCoreApplication::sendPostedEvents(bus, QEvent::MetaCall);
        m_subscriptions << bus->subscribe(&ProgressEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(&AuthErrorEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(
                               &ConnectionCheckedResultEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(&MessageDecryptedResultEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(&ProfileUpdatedEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)));
    }
    ~EventLog() override
    {
        for (SubscriptionManager *subscription : m_subscriptions)
            subscription->deactivate();
    }
    QStringList events() const { return m_events; }
    // The events of one kind ("progress", "decrypted", ...).
    QStringList ofKind(const QString &kind) const
    {
        return m_events.filter(QRegularExpression(QStringLiteral("^%1 ").arg(kind)));
    }
    // The progress events of one account.
    QStringList progress(int profileId) const
    {
        return m_events.filter(QRegularExpression(QStringLiteral("^progress %1 ").arg(profileId)));
    }
    void clear() { m_events.clear(); }

public slots:
    void onEvent(EventPtr event)
    {
        if (auto *p = qobject_cast<ProgressEvent *>(event.data())) {
            Progress *progress = p->progress();
            progress->moveToThread(QThread::currentThread());
            m_events << QStringLiteral("progress %1 %2 %3 %4 %5")
                            .arg(progress->profileId())
                            .arg(progress->direction())
                            .arg(progress->value())
                            .arg(progress->state())
                            .arg(progress->text())
                            .trimmed();
            delete progress;
        } else if (auto *a = qobject_cast<AuthErrorEvent *>(event.data())) {
            m_events << QStringLiteral("auth %1 %2").arg(a->profileId()).arg(a->direction());
        } else if (auto *c = qobject_cast<ConnectionCheckedResultEvent *>(event.data())) {
            m_events << QStringLiteral("checked %1 %2").arg(c->error()).arg(c->direction());
        } else if (auto *d = qobject_cast<MessageDecryptedResultEvent *>(event.data())) {
            m_events << QStringLiteral("decrypted %1 %2").arg(d->profileId()).arg(d->emailId());
        } else if (auto *u = qobject_cast<ProfileUpdatedEvent *>(event.data())) {
            const Profile profile = u->profile();
            m_events << QStringLiteral("profile %1 %2 %3 %4")
                            .arg(profile.id())
                            .arg(profile.firstName(), profile.lastName(), profile.email());
        }
    }

private:
    QList<SubscriptionManager *> m_subscriptions;
    QStringList m_events;
};

} // namespace EngineTest

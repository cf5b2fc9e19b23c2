// Runs one download of an account through MailReceiverWorker and reports on
// its standard output, for tst_receiverkill, which kills it at chosen moments:
//   "started"      the worker runs
//   "stored <id>"  a message was stored (after its commit)
//   "in-store"     the store step is paused before its commit (--pause-in-store N:
//                  in the N-th transaction, for the test to kill it there)
//   "ended"        the run is over; the process then exits with 0.
//   "failed <text>" the run ended with an error (a login refused while the
//                  server still holds the mailbox for a killed session); the
//                  process then exits with 1.
// Usage: receiverkill_helper <profile id> [--pause-in-store N]

#include "EventBus.h"
#include "MailReceiverWorker.h"
#include "MessageReceivedEvent.h"
#include "PasswordHolder.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "SubscriptionManager.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

class Reporter : public QObject
{
    Q_OBJECT
public:
    explicit Reporter(int profileId)
        : m_profileId(profileId)
    {
    }

public slots:
    void onProgress(EventPtr event)
    {
        auto *progressEvent = qobject_cast<ProgressEvent *>(event.data());
        if (!progressEvent)
            return;
        Progress *progress = progressEvent->progress();
        progress->moveToThread(thread());
        const bool mine = progress->profileId() == m_profileId;
        const int value = progress->value();
        const int state = progress->state();
        const QString text = progress->text();
        delete progress;
        if (mine && state == Progress::Error) {
            say("failed " + text.toUtf8());
            QCoreApplication::exit(1);
            return;
        }
        if (!mine || state != Progress::Finished)
            return;
        if (value > 0) {
            say("stored " + QByteArray::number(value));
        } else {
            say("ended");
            QCoreApplication::exit(0);
        }
    }

private:
    int m_profileId;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int profileId = args.value(1).toInt();
    const int pauseIn = args.indexOf(QStringLiteral("--pause-in-store")) > 0
        ? args.value(args.indexOf(QStringLiteral("--pause-in-store")) + 1).toInt()
        : 0;
    PasswordHolder::instance()->setPassword("app secret");
    EventBus *bus = EventBus::instance();
    Reporter reporter(profileId);
    bus->subscribe(&ProgressEvent::staticMetaObject, &reporter, SLOT(onProgress(EventPtr)));

    MailReceiverWorker worker;
    // Many small transactions: the kills fall before, between and inside them.
    worker.setStoreBatch(16, 100);
    int transactions = 0;
    worker.setStoreStepHook([&](DbManager *) {
        if (++transactions == pauseIn) {
            say("in-store");
            QThread::sleep(60); // the test kills the process here
        }
    });
    worker.start();
    say("started");
    bus->postEvent(MessageReceivedEvent(profileId));
    return app.exec();
}

#include "receiverkill_helper.moc"

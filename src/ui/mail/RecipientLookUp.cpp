#include "RecipientLookUp.h"

#include "ServiceAddress.h"
#include "Utils.h"

#include <QAtomicInt>
#include <QCoreApplication>

namespace {

QAtomicInt s_running;

// How long the end of the program gives a stopped look-up to leave its wait.
constexpr int kQuitWaitMs = 1000;

} // namespace

RecipientLookUp::RecipientLookUp(const QStringList &addresses)
    : m_addresses(addresses)
{
    setObjectName(QStringLiteral("RecipientLookUp"));
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            cancel();
            wait(kQuitWaitMs);
        });
    }
}

void RecipientLookUp::cancel()
{
    requestInterruption();
}

int RecipientLookUp::runningCount()
{
    return s_running.loadAcquire();
}

void RecipientLookUp::run()
{
    s_running.ref();
    const bool asking = Utils::hasAccountTypeResolver();
    for (const QString &address : m_addresses) {
        if (isInterruptionRequested())
            break;
        const int type = Utils::accountType(address);
        RecipientClass c;
        c.service = Utils::isServiceDomainAddress(address) || type == 4 || type == 5;
        c.homeBridge = address.endsWith(QLatin1Char('@') + Utils::mailDomain(), Qt::CaseInsensitive) && type == 3;
        c.unanswered = asking && type == 0;
        m_result.insert(address, c);
    }
    s_running.deref();
}

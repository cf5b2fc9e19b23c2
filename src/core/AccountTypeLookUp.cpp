#include "AccountTypeLookUp.h"

#include "ServiceAddress.h"
#include "Utils.h"

#include <QAtomicInt>
#include <QCoreApplication>

namespace {

QAtomicInt s_running;

// How long the end of the program gives a stopped look-up to leave its wait.
constexpr int kQuitWaitMs = 1000;

} // namespace

AccountTypeLookUp::AccountTypeLookUp(const QStringList &addresses)
    : m_addresses(addresses)
{
    setObjectName(QStringLiteral("AccountTypeLookUp"));
    qRegisterMetaType<QHash<QString, int>>("QHash<QString,int>");
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            cancel();
            wait(kQuitWaitMs);
        });
    }
}

void AccountTypeLookUp::cancel()
{
    m_cancelled.storeRelease(1);
    requestInterruption();
}

int AccountTypeLookUp::runningCount()
{
    return s_running.loadAcquire();
}

void AccountTypeLookUp::run()
{
    s_running.ref();
    const bool asked = Utils::hasAccountTypeResolver();
    QHash<QString, int> types;
    for (const QString &address : m_addresses) {
        if (isInterruptionRequested())
            break;
        types.insert(address, Utils::accountType(address));
    }
    // Posted before finished(), and so before the deleteLater it triggers.
    if (!isInterruptionRequested() && !isCancelled())
        emit answered(types, asked);
    s_running.deref();
}

/*
 * Gives the outgoing build its session keys and account types from the store. Each call goes
 * through threadStore(), so the one shared environment object holds no connection itself and can
 * serve several building threads.
 */
#include "MailBuildEnvironment.h"

#include "DbManager.h"
#include "StoreBuildEnvironment.h"
#include "Utils.h"

#include <QThreadStorage>

namespace {
// Deleted with its thread, on that thread.
QThreadStorage<DbManager *> s_threadStores;
} // namespace

DbManager *MailBuildEnvironment::threadStore()
{
    // The first call on a thread opens its connection; QThreadStorage takes ownership, so callers
    // must not delete it.
    if (!s_threadStores.hasLocalData())
        s_threadStores.setLocalData(new DbManager);
    return s_threadStores.localData();
}

QByteArray MailBuildEnvironment::emailKey(int emailId)
{
    return threadStore()->emailKey(emailId);
}

bool MailBuildEnvironment::setEmailKey(int emailId, const QByteArray &keyHex)
{
    return threadStore()->setEmailKey(emailId, keyHex);
}

bool MailBuildEnvironment::isSentrelAccount(int accountId, const QString &address, bool *ok)
{
    return StoreBuildEnvironment(threadStore(), &Utils::accountType).isSentrelAccount(accountId, address, ok);
}

void MailBuildEnvironment::install()
{
    static MailBuildEnvironment environment;
    MimeBuildEnvironment::setInstance(&environment);
}

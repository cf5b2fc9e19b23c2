#include "Pop3DeleteRun.h"

#include "AuthErrorEvent.h"
#include "DbManager.h"
#include "HomeBridgeCertificates.h"
#include "NamedLogger.h"
#include "Pop3ProtocolManager.h"
#include "ServerDeletion.h"
#include "SessionSettings.h"

Pop3ProtocolManager *newPop3DeleteRun(DbManager *db, const Profile &profile, const QStringList &uids, int mode,
    const NamedLogger &logger, const void *context, const char *caller)
{
    const int id = profile.id();
    // The server's copy may be the last intact one once the store is in doubt.
    if (!ServerDeletion::deletionsAllowed()) {
        logger.warn(context) << "The store is damaged: nothing is deleted from the server of profile"
                             << QString::number(id);
        return nullptr;
    }
    // Commits reach the disk without waiting for it: what the deletion
    // relies on (the stored messages and their records, the marks of what
    // is to go) is put there before the first DELE.
    if (!db->syncCommits()) {
        logger.error(context) << "The store's last commits are not on disk: nothing is deleted from the server of "
                                 "profile"
                              << QString::number(id);
        return nullptr;
    }
    bool ok = false;
    const ConnectionSettings settings = db->connectionSettings(id, ConnectionSettings::Incoming, &ok);
    if (!ok) {
        logger.error(context) << "Cannot get settings for profile" << QString::number(id);
        return nullptr;
    }
    // A run of a service account talks only to its HomeBridge.
    if (!HomeBridgeCertificates::instance()->pin(nullptr, profile, caller))
        return nullptr;
    auto *run = new Pop3ProtocolManager(id);
    applyServerSettings(run, settings);
    run->setUidsToDelete(uids);
    run->setMode(mode);
    // Never beside the account's download run: the server may lock the maildrop.
    run->setOneSessionPerAccount(true);
    // Damage found while the run goes on stops it before its next deletion.
    run->setDeletionGuard(&ServerDeletion::deletionsAllowed);
    HomeBridgeCertificates::instance()->pin(run, profile, caller);
    // A refused login is said to the user as the download's is.
    QObject::connect(run, &ProtocolManager::authError, run,
        [](int profileId) { AuthErrorEvent::post(profileId, ConnectionSettings::Incoming); });
    return run;
}

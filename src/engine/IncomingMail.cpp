#include "IncomingMail.h"

#include "DbManager.h"
#include "KeyManager.h"
#include "KeystoreObserver.h"
#include "NamedLogger.h"
#include "Utils.h"

namespace IncomingMail {

KeyStore keyStoreFor(int profileId, const QString &userName, const QString &password, const Caller &caller, bool *ok)
{
    Utils::setOk(ok, false);
    const QSharedPointer<KeyManager> manager = KeystoreObserver::instance()->keyManager(profileId);
    if (!manager) {
        caller.logger.error(caller.context)
            << caller.signature << "KeyManager is null for profile: " << QString::number(profileId);
        return KeyStore();
    }
    KeyStore store = manager->keyStore();
    if (store.isLoaded()) {
        Utils::setOk(ok, true);
        return store;
    }
    if (!store.load(userName, password)) {
        caller.logger.error(caller.context) << caller.signature << "KeyStore::load() failed";
        return store;
    }
    manager->setKeyStore(store, true);
    Utils::setOk(ok, true);
    return store;
}

int customFolderIdForSender(DbManager *db, int profileId, const QString &sender, const Caller &caller)
{
    const QString address = Utils::extractEmailAddress(sender);
    bool ok = false;
    const CustomFolder folder = db->customFolderByEmailFilter(profileId, address, &ok);
    if (!ok) {
        caller.logger.error(caller.context)
            << caller.signature << "Failed to read custom folder by email filter from Db. email address:" << address;
        return 0;
    }
    return folder.id();
}

} // namespace IncomingMail

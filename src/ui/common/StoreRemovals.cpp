#include "StoreRemovals.h"

#include "Attachment.h"
#include "DbManager.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "Profile.h"
#include "Utils.h"

static NamedLogger logger("common");

bool removeProfileFromDb(int profileId)
{
    logger.debug() << Q_FUNC_INFO << "Deleting profile with id =" << profileId << " ...";
    bool ok = false;
    // A pool thread must not use the main thread's store connection.
    Profile profile;
    {
        DbManager store;
        profile = store.profile(profileId, &ok);
    }
    if (!ok || !profile.isValid()) {
        logger.error() << Q_FUNC_INFO << "Failed to delete profile";
        return false;
    }
    const bool removed = Manager::instance()->removeProfile(profile.id());
    logger.debug() << Q_FUNC_INFO << "Done. Deleted profile id =" << profileId;
    // The account-type cache is shared with the GUI thread; its removal takes
    // the cache's lock.
    Utils::forgetAccountType(profile.email());
    return removed;
}

bool removeMessageCompletely(int emailId)
{
    if (emailId < 1)
        return true;
    Manager *manager = Manager::instance();
    // The list is read while the message is still there; its files go only
    // once the store has agreed to the removal.
    bool listed = false;
    const QList<Attachment> attachments = manager->attachmentsList(emailId, &listed);
    if (!manager->removeEmail(emailId)) {
        logger.error() << "Can't delete email with id:" << emailId;
        return false;
    }
    // A file another message still names (a sending's group messages share
    // their pictures) stays.
    if (listed)
        manager->removeUnusedStoredFiles(attachments);
    return true;
}

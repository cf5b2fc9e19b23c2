/*
 * Hands a new password to the Manager and reduces the outcome to true or false for the caller. On
 * any result but Stored it works out a name for the account and warns the user before returning,
 * so a caller needs no message of its own.
 */
#include "NewAccountPassword.h"

#include "Manager.h"
#include "UserPrompt.h"

#include <QCoreApplication>

namespace NewAccountPassword {

bool store(QWidget *parent, int profileId, const QList<ConnectionSettings> &rows, const QString &password)
{
    Manager *manager = Manager::instance();
    const AccountPassword::Result result = manager->storeAccountPassword(profileId, rows, password);
    if (result == AccountPassword::Result::Stored)
        return true;
    bool found = false;
    const Profile profile = manager->profile(profileId, &found);
    // A valid profile gives its email; failing that, the first row's username names the account.
    // The isEmpty test has to come before first(), which must not be called on an empty list.
    const QString account = found && profile.isValid() ? profile.email()
        : rows.isEmpty()                               ? QString()
                                                       : rows.first().username();
    const QString text = result == AccountPassword::Result::KeyStoreNotWritten
        ? QCoreApplication::translate("NewAccountPassword",
            "The new password of %1 was not stored: the account's key store cannot be written under it. The account "
            "keeps its previous password. Please, check the free disk space and the keys folder, then try again.")
        : QCoreApplication::translate("NewAccountPassword",
            "The new password of %1 cannot be stored. The account keeps its previous password. Please, try again "
            "later.");
    UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(), text.arg(account));
    return false;
}

} // namespace NewAccountPassword

/*
 * Changes an account's password in its connection rows and, when the incoming row's password
 * changes with them, in its key store. store() reads the stored rows first to learn the old
 * password, then goes through staging, the row transaction and the commit. It announces each stage
 * through step() to one process-wide hook, which is optional.
 */
#include "AccountPassword.h"

#include "DbManager.h"
#include "KeyStore.h"
#include "NamedLogger.h"

static NamedLogger logger("AccountPassword");

namespace {

// A function-local static, made on first use and returned by reference so that setStepHook() can
// replace it.
AccountPassword::StepHook &stepHook()
{
    static AccountPassword::StepHook hook;
    return hook;
}

void step(const char *name)
{
    if (stepHook())
        stepHook()(QLatin1String(name));
}

} // namespace

namespace AccountPassword {

void setStepHook(StepHook hook)
{
    stepHook() = std::move(hook);
}

Result store(DbManager &db, int profileId, const QList<ConnectionSettings> &rows, const QString &password)
{
    bool ok = false;
    const QList<ConnectionSettings> stored = db.connectionSettingsList(profileId, &ok);
    if (!ok || stored.isEmpty() || rows.isEmpty()) {
        logger.error() << "No connection settings to store a password in. Profile id:" << profileId;
        return Result::NotStored;
    }
    // The key store follows the incoming row.
    ConnectionSettings incoming = stored.first();
    // An account without an incoming row falls back to its first stored row.
    for (const ConnectionSettings &row : stored) {
        if (row.direction() == ConnectionSettings::Incoming) {
            incoming = row;
            break;
        }
    }
    bool keyStoreFollows = false;
    // The old password is taken from the stored row, as the caller's copies may already carry the
    // new one. Setting the same password again leaves the key store alone.
    for (const ConnectionSettings &row : rows)
        keyStoreFollows = keyStoreFollows || (row.id() == incoming.id() && incoming.password() != password);
    const Profile profile = db.profile(profileId, &ok);
    const QString userName = ok && profile.isValid() ? profile.email() : incoming.username();

    step("key store");
    if (keyStoreFollows && !KeyStore::stageAccountPassword(userName, incoming.password(), password)) {
        logger.error() << "Cannot write the key store under the new password. Profile id:" << profileId;
        return Result::KeyStoreNotWritten;
    }
    step("rows");
    const bool written = db.runAllOrNothing([&] {
        for (ConnectionSettings row : rows) {
            row.setPassword(password);
            if (!db.editConnectionSettings(row))
                return false;
        }
        return true;
    });
    // The rows kept the old password, so a key store staged under the new one must not take over.
    if (!written) {
        logger.error() << "Cannot store the new password. Profile id:" << profileId;
        if (keyStoreFollows)
            KeyStore::abandonAccountPassword(userName);
        return Result::NotStored;
    }
    step("commit");
    if (keyStoreFollows)
        KeyStore::commitAccountPassword(userName, password);
    step("done");
    return Result::Stored;
}

} // namespace AccountPassword

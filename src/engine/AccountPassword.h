#pragma once

#include "ConnectionSettings.h"

#include <QList>
#include <QString>

#include <functional>

class DbManager;

// Storing a new password of an account: the one way every window does it.
// The account's key store is opened at every start with the password of its
// incoming row, so when that row changes the key store is re-keyed first
// (written aside under the new password), then the rows are written in one
// transaction, then the re-keyed key store takes its place. A failure of
// either write keeps the old password everywhere; a crash between any two
// steps leaves rows and key store that open with one and the same password.
namespace AccountPassword {

enum class Result {
    Stored,
    KeyStoreNotWritten, // nothing changed: the key store cannot be written under the new password
    NotStored, // nothing changed: the rows cannot be read or written
};

// Writes password into the given rows of the account (copies of its stored rows).
Result store(DbManager &db, int profileId, const QList<ConnectionSettings> &rows, const QString &password);

// Called before each step ("key store", "rows", "commit", "done"); tests
// use it to cut the change off there.
using StepHook = std::function<void(const QString &step)>;
void setStepHook(StepHook hook);

} // namespace AccountPassword

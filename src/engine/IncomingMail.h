#pragma once

#include "KeyStore.h"

#include <QString>

class DbManager;
class NamedLogger;

// Routines shared by the workers that file incoming mail (the receiver and
// the decryption retry). Each logs under its caller's logger, with the
// caller's signature and object.
namespace IncomingMail {

struct Caller
{
    const NamedLogger &logger;
    const char *signature;
    const void *context;
};

// The account's key store as its key manager holds it; loaded (with the
// key-store password provider when needed) and handed back to the manager
// when it is not loaded yet. *ok is false when the account has no key manager
// or the store cannot be loaded.
KeyStore keyStoreFor(int profileId, const QString &userName, const QString &password, const Caller &caller, bool *ok);

// The id of the account's folder whose sender rule equals the address in the
// sender text exactly, or 0 (none, or the read failed).
int customFolderIdForSender(DbManager *db, int profileId, const QString &sender, const Caller &caller);

} // namespace IncomingMail

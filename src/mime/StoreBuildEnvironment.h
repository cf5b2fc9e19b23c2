#pragma once

#include "MimeBuildEnvironment.h"

#include <functional>

class DbManager;

// The build environment over a store connection of the calling thread: the
// message's session key lives in its email row; the sending account's type
// is the one stored in its profile row. Only an account stored as not
// classified (0) is looked up with the given query (the registry's
// account-type query sits above this layer); when that gives no type either,
// the type is not established.
class StoreBuildEnvironment : public MimeBuildEnvironment
{
public:
    // An AccountType for the address; 0 when the question failed.
    using AccountTypeQuery = std::function<int(const QString &address)>;

    StoreBuildEnvironment(DbManager *db, AccountTypeQuery accountType);

    QByteArray emailKey(int emailId) override;
    bool setEmailKey(int emailId, const QByteArray &keyHex) override;
    bool isSentrelAccount(int accountId, const QString &address, bool *ok) override;

private:
    DbManager *m_db;
    AccountTypeQuery m_accountType;
};

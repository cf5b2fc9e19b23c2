#pragma once

#include "MimeBuildEnvironment.h"

#include <functional>

class DbManager;

// The build environment over a store connection of the calling thread: the
// message's session key lives in its email row; whether an address is an
// account of type 5 is asked of the given check (the account-type query sits
// above this layer).
class StoreBuildEnvironment : public MimeBuildEnvironment
{
public:
    using AccountCheck = std::function<bool(const QString &address)>;

    StoreBuildEnvironment(DbManager *db, AccountCheck isSentrelAccount);

    QByteArray emailKey(int emailId) override;
    bool setEmailKey(int emailId, const QByteArray &keyHex) override;
    bool isSentrelAccount(const QString &address) override;

private:
    DbManager *m_db;
    AccountCheck m_isSentrelAccount;
};

#pragma once

#include "MimeBuildEnvironment.h"

class DbManager;

// The build environment of the running program: the session key of a message
// lives in its email row, read and written through a store connection of the
// thread that builds (a connection serves only the thread that opened it, so
// each building thread gets one of its own, closed when the thread ends); the
// sending account is of type 5 when its stored type says so, the registry's
// account-type query (Utils::accountType) standing in only for an account
// stored without a type (StoreBuildEnvironment).
class MailBuildEnvironment : public MimeBuildEnvironment
{
public:
    QByteArray emailKey(int emailId) override;
    bool setEmailKey(int emailId, const QByteArray &keyHex) override;
    bool isSentrelAccount(int accountId, const QString &address, bool *ok) override;

    // Makes the one process-wide environment the outgoing build's (idempotent).
    static void install();

private:
    static DbManager *threadStore();
};

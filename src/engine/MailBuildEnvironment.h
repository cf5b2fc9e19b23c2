#pragma once

#include "MimeBuildEnvironment.h"

class DbManager;

// The build environment of the running program: the session key of a message
// lives in its email row, read and written through a store connection of the
// thread that builds (a connection serves only the thread that opened it, so
// each building thread gets one of its own, closed when the thread ends); an
// address is of account type 5 when the registry's account-type query says so
// (Utils::isSentrelAccount).
class MailBuildEnvironment : public MimeBuildEnvironment
{
public:
    QByteArray emailKey(int emailId) override;
    bool setEmailKey(int emailId, const QByteArray &keyHex) override;
    bool isSentrelAccount(const QString &address) override;

    // Makes the one process-wide environment the outgoing build's (idempotent).
    static void install();

private:
    static DbManager *threadStore();
};

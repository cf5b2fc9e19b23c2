#pragma once

#include <QByteArray>
#include <QString>

// What the outgoing build asks of the rest of the program: the session key
// kept with a message (the store's email.key column) and whether the sending
// account holds its session keys on the server (account type 5). The engine
// installs one for the process; tests pass their own.
class MimeBuildEnvironment
{
public:
    virtual ~MimeBuildEnvironment();

    // The key stored for the message, empty when none.
    virtual QByteArray emailKey(int emailId) = 0;
    virtual bool setEmailKey(int emailId, const QByteArray &keyHex) = 0;
    // Whether the sending account (accountId, sending as address) is of
    // account type 5, decided from the account's stored type. *ok is false
    // when the type cannot be established: such a message must not be built,
    // since a type-5 message may never leave unencrypted.
    virtual bool isSentrelAccount(int accountId, const QString &address, bool *ok) = 0;

    // The process-wide environment used by MimeMessage::toQxtMailMessage();
    // null until installed, and then the build refuses to run.
    static MimeBuildEnvironment *instance();
    static void setInstance(MimeBuildEnvironment *environment);
};

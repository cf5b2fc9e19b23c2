#pragma once

// Header only: used by tests that link the mime library; the support
// library itself does not.
#include "MimeBuildEnvironment.h"

// An outgoing-build environment with no stored session keys (every key is
// made new and its storing succeeds) and no account keeping its keys on the
// server.
class EmptyMimeEnvironment : public MimeBuildEnvironment
{
public:
    QByteArray emailKey(int) override { return {}; }
    bool setEmailKey(int, const QByteArray &) override { return true; }
    bool isSentrelAccount(int, const QString &, bool *ok) override
    {
        if (ok)
            *ok = true;
        return false;
    }
};

#pragma once

#include "AccountTypeLookUp.h"

#include <QHash>
#include <QString>
#include <QStringList>

// What the registry told about one recipient on the send path.
struct RecipientClass
{
    bool service = false; // a service address (keys may be looked up)
    bool homeBridge = false; // a service address of a HomeBridge
    bool unanswered = false; // the registry could not be asked
};

// Tells the recipients of a message apart: their account types are asked on
// a thread of its own (see AccountTypeLookUp for its waits, its cancel, its
// end and its answered() signal).
class RecipientLookUp : public AccountTypeLookUp
{
    Q_OBJECT
public:
    explicit RecipientLookUp(const QStringList &addresses);

    // What answered() tells about each recipient.
    static QHash<QString, RecipientClass> classify(const QHash<QString, int> &types, bool asked);
};

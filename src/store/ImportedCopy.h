#pragma once

#include <QDateTime>
#include <QString>

// What an imported message showed where it came from (an account-data
// archive, another mailbox), as the message parser read its header: the
// fields that the account's server must show as well before its message
// under the same uid is taken for this one (Pop3ProtocolManager::isSameCopy).
struct ImportedCopy
{
    QString messageId; // empty: none
    QString sender; // the From field
    QString subject;
    QDateTime date; // UTC; invalid: none
    qint64 rawSize = -1; // the bytes of its raw form, where it came as such; -1: unknown

    bool operator==(const ImportedCopy &other) const
    {
        return messageId == other.messageId && sender == other.sender && subject == other.subject && date == other.date
            && rawSize == other.rawSize;
    }
};

#pragma once

#include "Address.h"
#include "Attachment.h"
#include "Email.h"
#include "Uuid.h"

#include <QList>

// Every row that records one downloaded message: the message, its recipients,
// its attachment files and the download record that keeps the server copy
// from being fetched again. DbManager::addMessages stores them together.
struct MessageRows
{
    Email email;
    QList<Address> addresses;
    QList<Attachment> attachments;
    Uuid uuid;
    // A recipient row that cannot be stored takes the whole message back
    // (set for the placeholder of a message that could not be decrypted).
    bool addressesRequired = false;
    // Without it the message is stored without a download record (an
    // imported message that carries no uuid).
    bool storesUuid = true;
    // The uid came from elsewhere (an account-data archive, another mailbox):
    // the record is unconfirmed until the account's server shows the same
    // message under it (DownloadRecords::addUnconfirmed), which has this
    // Message-ID (empty: none).
    bool uuidUnconfirmed = false;
    QString unconfirmedMessageId;
};

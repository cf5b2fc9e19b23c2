#pragma once

#include "Address.h"
#include "Attachment.h"
#include "Email.h"
#include "ImportedCopy.h"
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
    // Not empty: the uid came from elsewhere, from this source (an
    // account-data archive, another mailbox), and the record keeps it apart
    // from the account's own server's ids (DownloadRecords::addImported),
    // with what the message showed there; checkOnServer: the account's
    // server may hold the same message under that uid, which its next
    // download run checks.
    QString importSource;
    ImportedCopy importedCopy;
    bool checkOnServer = false;
};

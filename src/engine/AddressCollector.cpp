/*
 * Turns address texts into contacts of the collected address book: each text is reduced to its
 * bare address, looked up in the store and added if unknown.
 */
#include "AddressCollector.h"

#include "AddressBook.h"
#include "Contact.h"
#include "DbManager.h"
#include "Utils.h"

namespace AddressCollector {

void collect(DbManager *db, const QStringList &addresses)
{
    bool ok = false;
    const AddressBook collected = db->collectedAddressBook(&ok);
    if (!ok)
        return;
    for (const QString &text : addresses) {
        const QString address = Utils::extractEmailAddress(text);
        if (address.isEmpty())
            continue;
        // Looked up after the previous insertion, so an address listed twice is found the second
        // time.
        const Contact known = db->contactByEmailHome(address);
        if (known.isValid())
            continue;
        Contact contact;
        contact.setAddressBookId(collected.id());
        contact.setEmailHome(address);
        const QString name = Utils::extractDisplayName(text);
        if (!name.isEmpty())
            contact.setDisplayAs(name);
        db->addContact(&contact);
    }
}

} // namespace AddressCollector

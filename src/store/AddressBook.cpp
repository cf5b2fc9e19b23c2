/*
 * Creates a book with id 0, no name and isCollected false.
 */
#include "AddressBook.h"

AddressBook::AddressBook()
    : DbEntity(0)
{
}

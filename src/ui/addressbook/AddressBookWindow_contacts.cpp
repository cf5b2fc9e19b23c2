// The contact actions of the address-book window: new, edit, delete, move by
// menu or drop, compose, the table's menu and the Delete key.
#include "AddressBookWindow.h"
#include "ui_AddressBookWindow.h"

#include "ContactPropertiesDialog.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "SendMailForm.h"
#include "UserPrompt.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMenu>
#include <QSet>
#include <QStandardItemModel>

namespace {

NamedLogger logger("AddressBookWindow");

// Set on the "Move to" actions only, so that the table's menu can tell them from its fixed actions
// once one is chosen.
const char *const actionTypeProperty = "action_type";
const QString moveToType = QStringLiteral("move_to");

QIcon menuIcon(const char *fileName)
{
    return QIcon(QStringLiteral(":/res/images/") + QLatin1String(fileName));
}

// The recipient text of a contact for the composer's To field.
QString recipientText(const Contact &contact)
{
    // The display name wins over first and last name. The multi-argument arg() fills all places in
    // one pass, so a name that itself contains "%2" is not expanded again.
    if (!contact.displayAs().isEmpty())
        return QStringLiteral("%1 <%2>").arg(contact.displayAs(), contact.emailHome());
    // First "Ann" and last "Lee" give "Ann Lee" followed by the home address in angle brackets. A
    // last name without a first name is not used: such a contact gives the bare address.
    if (!contact.firstName().isEmpty())
        return QStringLiteral("%1 %2 <%3>").arg(contact.firstName(), contact.lastName(), contact.emailHome());
    return contact.emailHome();
}

} // namespace

// ---- New and edit

void AddressBookWindow::showNewContactDialog()
{
    QStandardItem *item = currentTreeItem();
    if (!item)
        return;
    int kind = 0;
    int bookId = 0;
    int groupId = 0;
    parseTreeItem(item, &kind, &bookId, &groupId);

    ContactPropertiesDialog dialog(bookId);
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    Contact contact = dialog.contact();
    Manager *manager = Manager::instance();
    bool ok = false;
    // `ok` tells only whether the read worked. That nobody has this address shows in the returned
    // id, which is then not above 0.
    const Contact existing = manager->contactByEmailHome(contact.emailHome(), &ok);
    // Without an answer from the store a duplicate can't be ruled out, so nothing is added and the
    // entered contact is dropped.
    if (!ok) {
        logger.error(this) << "Failed to read contact from DB";
        UserPrompt::instance()->messageBox(
            this, QMessageBox::Critical, tr("Failed to read"), tr("Failed to read contact from DB"), QMessageBox::Ok);
        return;
    }
    if (existing.id() > 0) {
        const bool update = UserPrompt::instance()->question(this, tr("Contact already exists"),
            tr("Contact with this email address already exists. You can't add new contact with same email "
               "address. Do you want to update existing contact?"));
        // The table is refilled only when the merged contact was confirmed in the second dialog
        // and stored. Declining the question or cancelling that dialog leaves both the store and
        // the table as they were.
        if (update && showEditContactDialog(mergeContacts(contact, existing)))
            fillCurrentItemContacts();
        return;
    }
    // Adding comes before the group step because the group stores the contact's id, which is read
    // from this same object after the call.
    if (!manager->addContact(&contact)) {
        logger.error(this) << "Failed to add contact to DB" << contact.emailHome();
        return;
    }
    // With a group shown, the new contact also becomes its member, so that it appears in the
    // refilled table. If storing the group fails, the contact itself stays stored.
    if (kind == ContactGroupNode)
        addContactToGroup(groupId, contact);
    fillCurrentItemContacts();
}

// Starts from `base` and overwrites a field only where `newer` has text. With phone "123" and
// company "A" in `base`, an empty phone and company "B" in `newer` give "123" and "B". Whatever is
// not listed below, such as the id, the address book and the home e-mail, stays as in `base`, so
// the result still edits the existing record.
Contact AddressBookWindow::mergeContacts(const Contact &newer, const Contact &base) const
{
    Contact merged = base;
    // Takes a getter and setter pair as member pointers. Both signatures must match exactly, and a
    // text field added to Contact needs its own line below or its new value is lost in a merge.
    const auto take = [&merged, &newer](QString (Contact::*get)() const, void (Contact::*set)(const QString &)) {
        const QString value = (newer.*get)();
        if (!value.isEmpty())
            (merged.*set)(value);
    };
    take(&Contact::address, &Contact::setAddress);
    take(&Contact::firstName, &Contact::setFirstName);
    take(&Contact::middleName, &Contact::setMiddleName);
    take(&Contact::lastName, &Contact::setLastName);
    take(&Contact::company, &Contact::setCompany);
    take(&Contact::jobTitle, &Contact::setJobTitle);
    take(&Contact::emailOther, &Contact::setEmailOther);
    take(&Contact::emailWork, &Contact::setEmailWork);
    take(&Contact::displayAs, &Contact::setDisplayAs);
    take(&Contact::phoneNumberHome, &Contact::setPhoneNumberHome);
    take(&Contact::phoneNumberMobile, &Contact::setPhoneNumberMobile);
    take(&Contact::phoneNumberOther, &Contact::setPhoneNumberOther);
    take(&Contact::phoneNumberWork, &Contact::setPhoneNumberWork);
    take(&Contact::fax, &Contact::setFax);
    take(&Contact::notes, &Contact::setNotes);
    take(&Contact::pager, &Contact::setPager);
    return merged;
}

// False means either that the dialog was cancelled or that the store refused the edit; callers
// can't tell the two apart.
bool AddressBookWindow::showEditContactDialog(const Contact &contact)
{
    ContactPropertiesDialog dialog(0);
    dialog.setContact(contact);
    if (!UserPrompt::instance()->exec(&dialog))
        return false;
    return Manager::instance()->editContact(dialog.contact());
}

void AddressBookWindow::showContactPropertiesDialog()
{
    // Contacts of a collected book can't be edited. The check is repeated here, besides the
    // disabled menu entry, because this slot does not depend on the menu.
    QStandardItem *item = currentTreeItem();
    if (!item || item->data(CollectedRole).toBool())
        return;
    const QModelIndex current = ui->contactsTableView->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    ContactPropertiesDialog dialog(0);
    dialog.setContact(getContact(row));
    if (!UserPrompt::instance()->exec(&dialog))
        return;
    Contact edited = dialog.contact();
    Manager *manager = Manager::instance();
    // An id of 0 marks a contact without a record yet, so it is added instead of edited.
    const bool stored = edited.id() != 0 ? manager->editContact(edited) : manager->addContact(&edited);
    if (stored) {
        // Only this row is rewritten, with the values just stored; the table is not filled again
        // on success.
        editContactInTable(row, edited);
        return;
    }
    // The store keeps what it had (for example when the book already holds
    // that home address): say so and show the stored values again.
    logger.error(this) << "Failed to save contact in DB. contact id:" << edited.id();
    UserPrompt::instance()->warning(this, QCoreApplication::applicationName(),
        tr("Can't save the contact. Another contact of the address book may already have this email address."));
    fillCurrentItemContacts();
}

// ---- Delete

void AddressBookWindow::onDeleteContactsButtonClicked()
{
    // What Delete means depends on the tree: with a book shown the contacts themselves are
    // deleted, with a group shown they only lose their membership and stay in their book.
    QStandardItem *item = currentTreeItem();
    if (!item)
        return;
    int kind = 0;
    int groupId = 0;
    parseTreeItem(item, &kind, nullptr, &groupId);
    if (kind == AddressBookNode)
        deleteSelectedContacts();
    else
        deleteSelectedContactsFromGroup(groupId);
}

void AddressBookWindow::deleteSelectedContacts()
{
    if (selectedRows().isEmpty()) {
        fillCurrentItemContacts();
        return;
    }
    if (!UserPrompt::instance()->question(
            this, tr("Delete Contacts"), tr("Are you sure you want to delete selected contacts?"))) {
        fillCurrentItemContacts();
        return;
    }
    QList<int> ids;
    // The selection is read again after each removal, because the rows below move up. With rows 2
    // and 5 selected, once row 2 is gone the other contact is at row 4, and a list taken once
    // would hit the wrong one.
    for (QList<int> rows = selectedRows(); !rows.isEmpty(); rows = selectedRows()) {
        const int row = rows.first();
        const Contact contact = getContact(row);
        logger.trace(this) << "deleteSelectedContacts(): deleting contact with email1:" << contact.emailHome();
        // The ids are collected while the rows still exist; the store is changed only after the
        // loop, in one call for all of them.
        ids << contact.id();
        // The record first: removing the row runs currentContactChanged.
        if (row < m_contacts.size())
            m_contacts.removeAt(row);
        m_contactsModel->removeRow(row);
    }
    if (!ids.isEmpty()) {
        // Memberships go first, so that no group is left naming a contact whose record has just
        // been removed.
        removeContactsFromGroups(ids);
        if (!Manager::instance()->removeContactsByIds(ids))
            UserPrompt::instance()->warning(
                this, QCoreApplication::applicationName(), tr("Can't remove selected contacts. Please, try later."));
    }
    // The rows were taken out before the store was asked, so the refill is also needed after a
    // failure, to show again what is still stored.
    fillCurrentItemContacts();
}

// Goes through the groups of all books, not just the shown one. A group that can't be stored is
// logged and the rest are still handled.
void AddressBookWindow::removeContactsFromGroups(const QList<int> &contactIds)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const QList<AddressGroup> groups = manager->addressGroupList(&ok);
    if (!ok) {
        logger.error(this) << "Failed to read address groups list from DB";
        return;
    }
    // Taken by value: the list is const and the group's members are replaced below.
    for (AddressGroup group : groups) {
        QList<int> members = group.contactIds();
        const int before = members.size();
        for (int id : contactIds)
            members.removeAll(id);
        // Removing can only shrink the list, so an equal size means that none of the contacts was
        // a member and the group need not be written. removeAll also drops repeated ids: 3, 5, 5
        // without 5 leaves 3.
        if (members.size() == before)
            continue;
        group.setContactIds(members);
        if (!manager->editAddressGroup(group))
            logger.error(this) << "Failed to update Address Group with id =" << group.id() << "in DB";
    }
}

void AddressBookWindow::deleteSelectedContactsFromGroup(int groupId)
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    QSet<int> ids;
    for (int row : rows) {
        const Contact contact = getContact(row);
        logger.debug(this) << "Removing contact from group:" << contact.emailHome() << contact.id();
        ids.insert(contact.id());
    }
    const bool changed = changeGroupMembers(groupId, [&ids](QList<int> &members) {
        // A set difference: members 4, 7, 9 without 7 leave 4 and 9. Going through a set also
        // drops duplicates and does not keep the members' order.
        members = QSet<int>(members.begin(), members.end()).subtract(ids).values();
        return true;
    });
    if (changed)
        fillCurrentItemContacts();
}

// ---- Groups and moves

bool AddressBookWindow::changeGroupMembers(int groupId, const std::function<bool(QList<int> &members)> &change)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    AddressGroup group = manager->addressGroup(groupId, &ok);
    if (!ok) {
        logger.error(this) << "Failed to read Address Group from DB. groupId:" << groupId;
        return false;
    }
    // A copy for `change` to edit; the edits reach the store only through setContactIds and
    // editAddressGroup below.
    QList<int> members = group.contactIds();
    if (!change(members))
        return true;
    group.setContactIds(members);
    if (!manager->editAddressGroup(group)) {
        logger.error(this) << "Failed to edit Address Group in DB. groupId" << groupId;
        return false;
    }
    return true;
}

// Appends without looking for the id first, which suits a contact that was just created. For
// contacts that may already be members use addSelectedContactsToGroup.
bool AddressBookWindow::addContactToGroup(int groupId, const Contact &contact)
{
    return changeGroupMembers(groupId, [&contact](QList<int> &members) {
        members << contact.id();
        return true;
    });
}

// True also when nothing is selected or every selected contact is already a member; false only
// when the group could not be read or stored.
bool AddressBookWindow::addSelectedContactsToGroup(int groupId)
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return true;
    bool added = false;
    const bool stored = changeGroupMembers(groupId, [this, &rows, &added](QList<int> &members) {
        for (int row : rows) {
            const int id = m_contactsModel->index(row, 0).data(ContactIdRole).toInt();
            // With members 3 and 8 and contacts 8 and 11 selected, only 11 is appended. Ids that
            // are missing or not positive are passed over.
            if (id > 0 && !members.contains(id)) {
                members << id;
                added = true;
            }
        }
        // False when no id was new, which makes changeGroupMembers skip the write and still report
        // success.
        return added;
    });
    if (!stored)
        return false;
    if (added)
        fillCurrentItemContacts();
    return true;
}

// A move rewrites the address book id of each contact and keeps its record and id. Group
// memberships are not touched here.
bool AddressBookWindow::moveSelectedContactsTo(int bookId)
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return true;
    Manager *manager = Manager::instance();
    bool ok = true;
    // The row numbers stay valid through the loop because only the store changes; the table is
    // refilled after it.
    for (int row : rows) {
        bool isNumber = false;
        const int id = m_contactsModel->index(row, 0).data(ContactIdRole).toInt(&isNumber);
        if (!isNumber) {
            logger.error(this) << "moveSelectedContactsTo: Can't retrieve contact id from item";
            continue;
        }
        // Read afresh by id, so that the edit writes back the stored values with only the book
        // changed.
        Contact contact = manager->contact(id, &ok);
        if (!ok)
            continue;
        contact.setAddressBookId(bookId);
        ok = manager->editContact(contact);
    }
    fillCurrentItemContacts();
    return ok;
}

void AddressBookWindow::addMoveToAction(QMenu *menu)
{
    menu->addSeparator();
    QMenu *moveTo = menu->addMenu(tr("Move to"));
    // The book being shown, or the book of the group being shown.
    const int shownBookId = bookIdOfItem(currentTreeItem());
    // The top-level tree items are the books; groups are their children and are not offered as
    // targets.
    for (int row = 0; row < m_treeModel->rowCount(); ++row) {
        const QStandardItem *book = m_treeModel->item(row);
        const int bookId = book->data(IdRole).toInt();
        if (bookId <= 0) {
            logger.error(this) << "addMoveToAction: Invalid bookId";
            continue;
        }
        // Neither a collected book nor the book already shown is a target. For a shown group that
        // is its parent book.
        if (book->data(CollectedRole).toBool() || bookId == shownBookId)
            continue;
        QAction *action = moveTo->addAction(book->text());
        action->setData(bookId);
        action->setProperty(actionTypeProperty, moveToType);
    }
}

void AddressBookWindow::contextMenuOfContactsTable(const QPoint &pos)
{
    // A click on the empty area below the rows opens no menu, so "New" is reached here only from a
    // contact.
    if (!ui->contactsTableView->indexAt(pos).isValid())
        return;
    QMenu menu(this);
    QAction *newContact = menu.addAction(menuIcon("add-new-contact.png"), tr("New"));
    menu.addSeparator();
    QAction *compose = menu.addAction(menuIcon("compose.png"), tr("Compose"));
    QAction *edit = menu.addAction(menuIcon("edit-contact.png"), tr("Edit"));
    QAction *remove = menu.addAction(menuIcon("delete-contact.png"), tr("Delete"));
    if (Manager::instance()->addressBookList().size() > 2)
        addMoveToAction(&menu);
    QStandardItem *item = currentTreeItem();
    if (item && item->data(CollectedRole).toBool())
        edit->setEnabled(false);

    QAction *chosen = UserPrompt::instance()->execMenu(&menu, ui->contactsTableView->viewport()->mapToGlobal(pos));
    if (!chosen)
        return;
    // The fixed actions are known by pointer. The "Move to" actions are made per book, so they are
    // known by their property and carry the target book's id as data.
    if (chosen == newContact)
        showNewContactDialog();
    else if (chosen == remove)
        onDeleteContactsButtonClicked();
    else if (chosen == compose)
        writeEmailToContact();
    else if (chosen == edit)
        showContactPropertiesDialog();
    else if (chosen->property(actionTypeProperty).toString() == moveToType)
        moveSelectedContactsTo(chosen->data().toInt());
}

// True when the drop was carried out. Empty space, the shown group, the shown book and a collected
// book refuse it.
bool AddressBookWindow::handleContactsDropEvent(QDropEvent *event)
{
    QStandardItem *current = currentTreeItem();
    const int currentId = current ? current->data(IdRole).toInt() : 0;
    const int shownBookId = bookIdOfItem(current);
    const QModelIndex target = ui->booksTreeView->indexAt(event->pos());
    if (!target.isValid())
        return false;
    bool isNumber = false;
    const int targetId = target.data(IdRole).toInt(&isNumber);
    if (!isNumber) {
        logger.error(this) << "handleContactsDropEvent: Can't retrieve book id from item";
        return false;
    }
    // A group takes the contacts as members; they stay in their book.
    if (target.data(KindRole).toInt() == ContactGroupNode) {
        // The kind is compared along with the id because books and groups both keep their id under
        // IdRole: book 5 and group 5 are different targets.
        const bool sameGroup = current && current->data(KindRole).toInt() == ContactGroupNode && currentId == targetId;
        return !sameGroup && addSelectedContactsToGroup(targetId);
    }
    if (target.data(CollectedRole).toBool() || targetId == shownBookId)
        return false;
    return moveSelectedContactsTo(targetId);
}

// ---- Compose and keys

void AddressBookWindow::writeEmailToContact()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    QStringList recipients;
    for (int row : rows) {
        bool ok = false;
        const int id = m_contactsModel->index(row, 0).data(ContactIdRole).toInt();
        // The table supplies just the id; names and address come from the store. A contact that
        // can't be read is left out and the others are still addressed.
        const Contact contact = Manager::instance()->contact(id, &ok);
        if (!ok)
            continue;
        const QString text = recipientText(contact);
        // Compares the whole recipient text, so the same address under two different names stays
        // in the list twice.
        if (!recipients.contains(text))
            recipients << text;
    }
    // Shown without blocking, so this method returns while the composer is open. The window is its
    // parent, which is why closing the window has to deal with open composers first.
    auto *form = new SendMailForm(this);
    form->setReceiver(recipients.join(QStringLiteral(", ")));
    form->fillProfiles(0);
    WindowPlacement::place(form, this);
    form->show();
}

void AddressBookWindow::onContactsTableKeyPressed(int key)
{
    // Takes the same path as the Delete button, including its question for a book and the plain
    // removal from a group.
    if (key == Qt::Key_Delete)
        onDeleteContactsButtonClicked();
}

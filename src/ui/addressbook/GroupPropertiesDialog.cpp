/*
 * Edits a group as a name plus a list model with one row per member address, each row carrying a
 * contact id or 0. setGroup fills the model from the database, and the add and delete buttons
 * change only the model. Nothing is written until OK is clicked: onOkButtonClicked checks the
 * name, adds contacts for the rows with id 0, and then stores the group with the collected ids.
 * For a new group, setAddressBookId must come before OK, because both the group and its new
 * contacts are given that book id.
 */
#include "GroupPropertiesDialog.h"
#include "ui_GroupPropertiesDialog.h"

#include "Manager.h"
#include "NamedLogger.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QPushButton>
#include <QStandardItemModel>

namespace {
NamedLogger logger("GroupPropertiesDialog");
} // namespace

GroupPropertiesDialog::GroupPropertiesDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::GroupPropertiesDialog)
    , m_model(nullptr)
    , m_addressExpression(QRegularExpression::anchoredPattern(Utils::emailAddressPattern()))
{
    m_ui->setupUi(this);
    QPushButton *ok = m_ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    setUpCompleter();
    m_model = new QStandardItemModel(this);
    // The view gets its selection model for m_model here, so the selectionChanged connection has
    // to follow; made earlier, it would not be attached to that selection model.
    m_ui->addressListView->setModel(m_model);

    connect(m_ui->addressListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &GroupPropertiesDialog::onAddressSelectionChanged);
    // textEdited reports only the user's typing, so the setText in setGroup does not reach
    // onGroupNameEdited and setGroup enables OK itself. The address field uses textChanged
    // instead, so that clearing it from code also updates the Add button.
    connect(m_ui->groupNameEdit, &QLineEdit::textEdited, this, &GroupPropertiesDialog::onGroupNameEdited);
    connect(m_ui->addressEdit, &QLineEdit::textChanged, this, &GroupPropertiesDialog::onNewAddressEdited);
    connect(m_ui->addButton, &QPushButton::clicked, this, &GroupPropertiesDialog::onAddButtonClicked);
    connect(m_ui->deleteAddressButton, &QPushButton::clicked, this, &GroupPropertiesDialog::onDeleteAddressClicked);
    // OK only saves; the dialog ends when the group is stored.
    connect(ok, &QPushButton::clicked, this, &GroupPropertiesDialog::onOkButtonClicked);
}

GroupPropertiesDialog::~GroupPropertiesDialog() = default;

void GroupPropertiesDialog::setUpCompleter()
{
    // The home addresses of the contacts of every book, the collected one included.
    QStringList addresses;
    for (const Contact &contact : Manager::instance()->contactsList())
        addresses << contact.emailHome();
    auto *completer = new QCompleter(addresses, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_ui->addressEdit->setCompleter(completer);
}

void GroupPropertiesDialog::setAddressBookId(int id)
{
    m_addressBookId = id;
}

void GroupPropertiesDialog::setGroup(int groupId)
{
    m_groupId = groupId;
    bool ok = false;
    const AddressGroup group = Manager::instance()->addressGroup(groupId, &ok);
    // A group removed meanwhile is as unreadable as a failed read: OK would
    // save a group that no longer exists.
    if (!ok || group.id() == 0) {
        logger.error(this) << "Can't read Address Group from DB. group id:" << groupId;
        return;
    }
    // The book comes from the stored group, so edit mode needs no call to setAddressBookId.
    m_addressBookId = group.addressBookId();
    m_ui->groupNameEdit->setText(group.groupName());
    for (int contactId : group.contactIds()) {
        bool found = false;
        const Contact contact = Manager::instance()->contact(contactId, &found);
        if (!found)
            logger.error(this) << "Failed to read contact from DB. contactId:" << contactId;
        // A member without a usable contact gets no row. As OK builds the id list from the rows,
        // saving leaves that member out.
        if (contact.id() == 0)
            continue;
        auto *item = new QStandardItem(contact.emailHome());
        item->setData(contact.id(), ContactIdRole);
        m_model->appendRow(item);
    }
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void GroupPropertiesDialog::onGroupNameEdited(const QString &text)
{
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}

void GroupPropertiesDialog::onNewAddressEdited(const QString &text)
{
    m_ui->addButton->setEnabled(!text.isEmpty() && m_addressExpression.match(text).hasMatch());
}

void GroupPropertiesDialog::onAddButtonClicked()
{
    const QString address = m_ui->addressEdit->text();
    if (m_model->findItems(address, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
        auto *item = new QStandardItem(address);
        bool ok = false;
        const Contact contact = Manager::instance()->contactByEmailHome(address, &ok);
        // An address with a stored contact keeps that contact's id. Otherwise the row gets 0,
        // which tells onOkButtonClicked to create the contact.
        item->setData(ok && contact.id() > 0 ? contact.id() : 0, ContactIdRole);
        m_model->appendRow(item);
    }
    m_ui->addressEdit->clear();
}

void GroupPropertiesDialog::onDeleteAddressClicked()
{
    const QModelIndex current = m_ui->addressListView->currentIndex();
    // Takes the address out of the list only; the contact itself stays stored.
    if (current.isValid())
        m_model->removeRow(current.row());
}

void GroupPropertiesDialog::onAddressSelectionChanged()
{
    m_ui->deleteAddressButton->setEnabled(m_ui->addressListView->currentIndex().isValid());
}

void GroupPropertiesDialog::warnStoreFailure()
{
    UserPrompt::instance()->warning(
        this, QCoreApplication::applicationName(), tr("The group could not be saved. Please try again."));
}

void GroupPropertiesDialog::onOkButtonClicked()
{
    Manager *manager = Manager::instance();
    const QString name = m_ui->groupNameEdit->text();
    bool ok = false;
    const AddressGroup sameName = manager->addressGroup(name, &ok);
    if (!ok) {
        logger.error(this) << "Failed to read Address group from DB";
        warnStoreFailure();
        return;
    }
    // Id 0 means that no group has this name. When group 7 is edited and keeps its name, the
    // lookup finds 7 and saving goes on; finding group 9 stops it. A new group has m_groupId 0, so
    // any group found is a conflict.
    if (sameName.id() != 0 && sameName.id() != m_groupId) {
        UserPrompt::instance()->warning(this, tr("Group already exists"),
            tr("Group with this name already exists. Please change the name of group."));
        return;
    }

    AddressGroup group;
    group.setId(m_groupId);
    group.setGroupName(name);
    group.setAddressBookId(m_addressBookId);
    QList<int> contactIds;
    // Contacts come before the group because the group refers to them by id, and a new contact has
    // an id only after addContact has filled it in.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStandardItem *item = m_model->item(row);
        int contactId = item->data(ContactIdRole).toInt();
        if (contactId == 0) {
            Contact contact;
            contact.setAddressBookId(m_addressBookId);
            contact.setEmailHome(item->text());
            if (manager->addContact(&contact)) {
                contactId = contact.id();
                // A second try after a failed save must not add it again.
                item->setData(contactId, ContactIdRole);
            } else {
                logger.error(this) << "Failed to add new contact to DB. email:" << item->text();
            }
        }
        contactIds << contactId;
    }
    group.setContactIds(contactIds);

    // m_groupId, set only by setGroup, decides between adding a new group and changing an existing
    // one.
    const bool stored = m_groupId == 0 ? manager->addAddressGroup(&group) : manager->editAddressGroup(group);
    if (!stored) {
        logger.error(this) << "Failed to add/edit Address Group on DB";
        warnStoreFailure();
        return;
    }
    accept();
}

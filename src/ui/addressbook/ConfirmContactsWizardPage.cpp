/*
 * Turns incoming contacts into checkable rows and builds new contact objects from the rows that
 * are still checked. The rows are the working state: processContacts copies addresses, first name
 * and last name into them and deletes its input. completeChanged makes the wizard call isComplete,
 * which both decides whether Next is allowed and refills the cached list. validatePage sends that
 * cache on, so it relies on isComplete having run after the last change to a check box.
 */
#include "ConfirmContactsWizardPage.h"
#include "ui_ConfirmContactsWizardPage.h"

#include "Contact.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

namespace {

enum Column { EmailColumn = 0, FirstNameColumn = 1, LastNameColumn = 2, ImportColumn = 3 };

} // namespace

ConfirmContactsWizardPage::ConfirmContactsWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ConfirmContactsWizardPage>())
    , m_contacts(std::make_unique<QList<Contact *>>())
{
    m_ui->setupUi(this);
    QHeaderView *header = m_ui->contactsTreeWidget->header();
    header->setSectionResizeMode(EmailColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FirstNameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(LastNameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ImportColumn, QHeaderView::ResizeToContents);
    header->setStretchLastSection(false);
    connect(m_ui->contactsTreeWidget, &QTreeWidget::clicked, this, &ConfirmContactsWizardPage::completeChanged);
    // A check box toggled by the keyboard counts as a click too.
    connect(m_ui->contactsTreeWidget, &QTreeWidget::itemChanged, this, &ConfirmContactsWizardPage::completeChanged);
    connect(m_ui->selectAllBtn, &QToolButton::clicked, this, &ConfirmContactsWizardPage::selectAllContacts);
    connect(m_ui->clearAllBtn, &QToolButton::clicked, this, &ConfirmContactsWizardPage::clearAllContacts);
}

ConfirmContactsWizardPage::~ConfirmContactsWizardPage()
{
    qDeleteAll(*m_contacts);
}

void ConfirmContactsWizardPage::processContacts(QList<Contact *> contacts)
{
    QTreeWidget *tree = m_ui->contactsTreeWidget;
    // Each item is attached to the tree before its cells are filled, so every cell set would emit
    // itemChanged and run isComplete on a half-built table. Only the tree is blocked; the page's
    // own completeChanged at the end still goes out, once.
    const QSignalBlocker blocker(tree);
    tree->clear();
    for (Contact *contact : contacts) {
        QString emails = contact->emailHome();
        if (!contact->emailWork().isEmpty())
            emails += QStringLiteral(", ") + contact->emailWork();
        if (!contact->emailOther().isEmpty())
            emails += QStringLiteral(", ") + contact->emailOther();
        auto *item = new QTreeWidgetItem(tree);
        item->setText(EmailColumn, emails);
        item->setText(FirstNameColumn, contact->firstName());
        item->setText(LastNameColumn, contact->lastName());
        item->setData(ImportColumn, Qt::CheckStateRole, Qt::Checked);
        delete contact;
    }
    emit completeChanged();
}

// Const covers the pointer m_contacts but not the list behind it, which lets this const method
// replace the cached contacts.
bool ConfirmContactsWizardPage::isComplete() const
{
    QList<Contact *> checked;
    const QTreeWidget *tree = m_ui->contactsTreeWidget;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = tree->topLevelItem(row);
        if (item->checkState(ImportColumn) != Qt::Checked)
            continue;
        const QStringList emails = item->text(EmailColumn).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        auto *contact = new Contact;
        contact->setEmailHome(emails.value(0));
        contact->setEmailWork(emails.value(1));
        contact->setEmailOther(emails.value(2));
        contact->setFirstName(item->text(FirstNameColumn));
        contact->setLastName(item->text(LastNameColumn));
        checked << contact;
    }
    if (checked.isEmpty())
        return false;
    // The list is this page's cache of the checked rows, rebuilt on each evaluation.
    qDeleteAll(*m_contacts);
    *m_contacts = checked;
    return true;
}

void ConfirmContactsWizardPage::setAllRows(Qt::CheckState state)
{
    QTreeWidget *tree = m_ui->contactsTreeWidget;
    // Without the blocker, changing 200 rows would evaluate the page 200 times. Callers that need
    // an evaluation emit completeChanged once afterwards.
    const QSignalBlocker blocker(tree);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = tree->topLevelItem(row);
        if (item->checkState(ImportColumn) != state)
            item->setCheckState(ImportColumn, state);
    }
}

void ConfirmContactsWizardPage::selectAllContacts()
{
    setAllRows(Qt::Checked);
    emit completeChanged();
}

void ConfirmContactsWizardPage::clearAllContacts()
{
    setAllRows(Qt::Unchecked);
    emit completeChanged();
}

void ConfirmContactsWizardPage::cleanupPage()
{
    m_ui->contactsTreeWidget->scrollToTop();
    // Brings back the all-checked state that processContacts sets up.
    setAllRows(Qt::Checked);
}

bool ConfirmContactsWizardPage::validatePage()
{
    // Ownership goes with the list: the address-book page deletes the records.
    emit importContacts(*m_contacts);
    // Drops the pointers without deleting the contacts. If they stayed, the next isComplete or the
    // destructor would delete objects that the receiver now owns.
    m_contacts->clear();
    return true;
}

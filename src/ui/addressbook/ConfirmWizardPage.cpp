/*
 * Lets the user thin out a list of invitation addresses before they are passed on. Received
 * contacts become checked rows, and the tree then holds the selection. Every change of a check box
 * leads through completeChanged to isComplete, which collects the checked addresses into
 * m_checkedEmails; validatePage emits that list as it stands. The row handling itself is delegated
 * to InviteTreeRows.
 */
#include "ConfirmWizardPage.h"
#include "ui_ConfirmWizardPage.h"

#include "InviteAddresses.h"
#include "InviteTreeRows.h"

ConfirmWizardPage::ConfirmWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ConfirmWizardPage>())
{
    m_ui->setupUi(this);
    InviteTreeRows::setUpHeader(m_ui->contactsTreeWidget);
    connect(m_ui->contactsTreeWidget, &QTreeWidget::clicked, this, &ConfirmWizardPage::completeChanged);
    // A check box toggled by the keyboard counts as a click too.
    connect(m_ui->contactsTreeWidget, &QTreeWidget::itemChanged, this, &ConfirmWizardPage::completeChanged);
    connect(m_ui->selectAllBtn, &QToolButton::clicked, this, &ConfirmWizardPage::selectAllContacts);
    connect(m_ui->clearAllBtn, &QToolButton::clicked, this, &ConfirmWizardPage::clearAllContacts);
}

ConfirmWizardPage::~ConfirmWizardPage() = default;

void ConfirmWizardPage::processInviteContacts(QList<InviteContact> contacts)
{
    QTreeWidget *tree = m_ui->contactsTreeWidget;
    {
        // The inner scope ends the blocking before completeChanged is emitted. While it lasts,
        // rows being inserted cannot set off an evaluation each through itemChanged.
        const QSignalBlocker blocker(tree);
        tree->clear();
        for (const InviteContact &contact : qAsConst(contacts)) {
            if (contact.email.isEmpty() || InviteAddresses::isServiceDomainAddress(contact.email))
                continue;
            InviteTreeRows::insertRow(tree, -1, contact, Qt::Checked);
        }
    }
    emit completeChanged();
}

bool ConfirmWizardPage::isComplete() const
{
    // Starts from an empty list because the method runs many times on the same page; otherwise
    // addresses would pile up and unchecked ones would remain.
    m_checkedEmails.clear();
    for (const InviteContact &contact : InviteTreeRows::checkedRows(m_ui->contactsTreeWidget))
        m_checkedEmails << contact.email;
    return !m_checkedEmails.isEmpty();
}

bool ConfirmWizardPage::validatePage()
{
    emit inviteEmails(m_checkedEmails);
    return true;
}

void ConfirmWizardPage::cleanupPage()
{
    m_ui->contactsTreeWidget->scrollToTop();
    InviteTreeRows::setAllRows(m_ui->contactsTreeWidget, Qt::Checked);
}

void ConfirmWizardPage::selectAllContacts()
{
    InviteTreeRows::setAllRows(m_ui->contactsTreeWidget, Qt::Checked);
    emit completeChanged();
}

void ConfirmWizardPage::clearAllContacts()
{
    InviteTreeRows::setAllRows(m_ui->contactsTreeWidget, Qt::Unchecked);
    emit completeChanged();
}

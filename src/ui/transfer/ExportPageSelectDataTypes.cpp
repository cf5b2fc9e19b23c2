/*
 * Offers what an account has to export as a check-box tree and decides which wizard page follows.
 * loadAccount() rebuilds the tree from the store; a click then goes through onItemClicked(). Both
 * end in updateSelection(), which copies the ticks into m_contacts and m_folders. The getters and
 * nextId() read only these two, so they must be refreshed after any change to the tree.
 */
#include "ExportPageSelectDataTypes.h"
#include "ui_ExportPageSelectDataTypes.h"

#include "ImportExportUtils.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "TreeCheckState.h"

static NamedLogger logger("ExportPageSelectDataTypes");

namespace {
// These ids must equal MessagesPage, ContactsPage and ProgressPage of ExportDataWizard::PageId;
// nextId() would otherwise lead to the wrong page.
constexpr int kMessagesPage = 3;
constexpr int kContactsPage = 4;
constexpr int kProgressPage = 5;
} // namespace

ExportPageSelectDataTypes::ExportPageSelectDataTypes(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageSelectDataTypes>())
{
    m_ui->setupUi(this);
    connect(m_ui->dataTypesTree, &QTreeWidget::itemClicked, this, &ExportPageSelectDataTypes::onItemClicked);
}

ExportPageSelectDataTypes::~ExportPageSelectDataTypes() = default;

QTreeWidgetItem *ExportPageSelectDataTypes::addItem(QTreeWidgetItem *parent, const QString &text, ItemKind kind)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_ui->dataTypesTree);
    item->setText(0, text);
    item->setCheckState(0, Qt::Checked);
    item->setData(0, KindRole, int(kind));
    if (parent)
        logger.debug(this) << "Add item to Data Types tree:" << text;
    else
        logger.debug(this) << "Add top level item to Data Types tree:" << text;
    return item;
}

bool ExportPageSelectDataTypes::loadAccount(int profileId)
{
    m_profileId = profileId;
    m_ui->dataTypesTree->clear();
    Manager *manager = Manager::instance();
    if (ImportExportUtils::hasMessages(profileId)) {
        QTreeWidgetItem *messages = addItem(nullptr, QStringLiteral("Messages"), MessagesItem);
        bool ok = false;
        // The names stay untranslated because ExportPageSelectMessages::loadMessages() compares
        // folder names with these same literals; a name it does not know is looked up as a custom
        // folder.
        const struct
        {
            const char *name;
            int count;
        } standard[] = {
            { "Inbox", manager->emailsCount(profileId, InboxEmail, QString(), &ok, true) },
            { "Drafts", manager->emailsCount(profileId, DraftEmail, QString(), &ok, true) },
            { "Sent", manager->emailsCount(profileId, SentEmail, QString(), &ok, true) },
            { "Spam", manager->spamEmailsCount(profileId, QString(), &ok) },
            { "Trash", manager->deletedEmailsCount(profileId, QString(), &ok) },
        };
        for (const auto &folder : standard) {
            if (folder.count > 0)
                addItem(messages, QLatin1String(folder.name), FolderItem);
        }
        const QList<CustomFolder> folders = manager->customFoldersList(profileId, &ok);
        if (!ok) {
            // The standard folders added above stay on offer when the custom ones can't be read.
            logger.error(this) << "Failed to read custom folders list from DB";
        } else {
            for (const CustomFolder &folder : folders) {
                if (manager->emailsCount(profileId, folder.id(), QString(), &ok, false) > 0)
                    addItem(messages, folder.name(), FolderItem);
            }
        }
    }
    if (ImportExportUtils::hasContacts())
        addItem(nullptr, QStringLiteral("Contacts"), ContactsItem);
    m_ui->dataTypesTree->expandAll();
    // Rebuilding the tree emits no itemClicked, so without this call the fields would still
    // describe the account loaded before.
    updateSelection();
    return m_ui->dataTypesTree->topLevelItemCount() > 0;
}

void ExportPageSelectDataTypes::updateSelection()
{
    ImportExportUtils::selectedDataTypes(m_ui->dataTypesTree, &m_contacts, &m_folders);
}

void ExportPageSelectDataTypes::onItemClicked(QTreeWidgetItem *item, int column)
{
    if (!item)
        return;
    // The click is applied to the tree before the ticks are read, and the fields are refreshed
    // before the signal, so a slot that calls selectedFolders() gets the new choice.
    const bool anything = ImportExportUtils::applyDataTypeClick(m_ui->dataTypesTree, item, column);
    updateSelection();
    emit selectionChanged(anything);
}

int ExportPageSelectDataTypes::nextId() const
{
    // Pages without a choice to make are skipped: any chosen folder leads to page 3, contacts
    // alone to 4, and nothing chosen to 5. With both chosen, the messages page leads on to the
    // contacts.
    if (!m_folders.isEmpty())
        return kMessagesPage;
    return m_contacts ? kContactsPage : kProgressPage;
}

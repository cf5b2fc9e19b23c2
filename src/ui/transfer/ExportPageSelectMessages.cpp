/*
 * Lists the messages of the chosen folders in a table, all ticked at first, and hands back the ids
 * of those still ticked. The account and folders must be set before loadMessages(), which maps
 * each folder name to a header query and adds a row per message. The id sits in the check item of
 * column 0, so selectedEmailIds() needs nothing but the model. setExportContacts() affects only
 * which page comes next.
 */
#include "ExportPageSelectMessages.h"
#include "ui_ExportPageSelectMessages.h"

#include "DbManager.h"
#include "Manager.h"
#include "NamedLogger.h"

#include <QHeaderView>
#include <QStandardItemModel>

static NamedLogger logger("ExportPageSelectMessages");

namespace {
// Both ids must match ContactsPage and ProgressPage in ExportDataWizard::PageId.
constexpr int kContactsPage = 4;
constexpr int kProgressPage = 5;
// The least width of the date column; loadMessages() widens it when the dates need more.
constexpr int kDateWidth = 150;
} // namespace

ExportPageSelectMessages::ExportPageSelectMessages(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageSelectMessages>())
    , m_model(new QStandardItemModel(0, 4, this))
{
    m_ui->setupUi(this);
    m_model->setHorizontalHeaderLabels({ QString(), tr("From"), tr("Subject"), tr("Date") });
    m_ui->messagesTableView->setModel(m_model);
    const int widths[] = { 25, 250, 250, kDateWidth };
    for (int i = 0; i < 4; ++i)
        m_ui->messagesTableView->setColumnWidth(i, widths[i]);
    // The subject takes the room the others leave, so that the date at the
    // right stays in sight in a narrow window.
    m_ui->messagesTableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    connect(m_ui->checkAllButton, &QPushButton::clicked, this, &ExportPageSelectMessages::onCheckAllClicked);
    connect(m_ui->uncheckAllButton, &QPushButton::clicked, this, &ExportPageSelectMessages::onUncheckAllClicked);
}

ExportPageSelectMessages::~ExportPageSelectMessages() = default;

void ExportPageSelectMessages::loadMessages()
{
    // removeRows() keeps the header labels set in the constructor, which clear() would drop.
    m_model->removeRows(0, m_model->rowCount());
    Manager *manager = Manager::instance();
    for (const QString &folder : qAsConst(m_folders)) {
        bool ok = false;
        QList<Email> emails;
        // The fixed names come first; anything else is taken for a custom folder's name. Spam and
        // Trash have header queries of their own, while Inbox, Sent and Drafts share one and
        // differ in the folder id.
        if (folder == QLatin1String("Inbox")) {
            emails = manager->emailHeadersList(m_profileId, DbManager::StandardFolderHeaders, InboxEmail, &ok);
        } else if (folder == QLatin1String("Sent")) {
            emails = manager->emailHeadersList(m_profileId, DbManager::StandardFolderHeaders, SentEmail, &ok);
        } else if (folder == QLatin1String("Drafts")) {
            emails = manager->emailHeadersList(m_profileId, DbManager::StandardFolderHeaders, DraftEmail, &ok);
        } else if (folder == QLatin1String("Spam")) {
            emails = manager->emailHeadersList(m_profileId, DbManager::SpamHeaders, 0, &ok);
        } else if (folder == QLatin1String("Trash")) {
            emails = manager->emailHeadersList(m_profileId, DbManager::TrashHeaders, 0, &ok);
        } else if (folder == QLatin1String("Outbox")) {
            logger.debug(this) << "Ignore Outbox folder messages. Ther won't be exported";
            continue;
        } else {
            const CustomFolder custom = manager->customFolderByName(m_profileId, folder, &ok);
            // Two different failures: ok is false when the read failed, while an id of 0 after a
            // good read means that no folder has this name. Either way only this folder is left
            // out.
            if (!ok) {
                logger.error(this) << "Failed to read custom folder from DB. Folder name:" << folder;
                continue;
            }
            if (custom.id() == 0) {
                logger.error(this) << "No custom folder exists in Db with name:" << folder;
                continue;
            }
            emails = manager->emailHeadersList(m_profileId, DbManager::CustomFolderHeaders, custom.id(), &ok);
        }
        // One unreadable folder adds no rows, and the loop goes on with the others.
        if (!ok) {
            logger.error(this) << "Failed to read emails list from Db for folder" << folder;
            continue;
        }
        for (const Email &email : qAsConst(emails)) {
            auto *check = new QStandardItem;
            // Setting the flags outright drops the default ItemIsEditable: the box can be ticked,
            // but the cell can't be edited.
            check->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            check->setCheckState(Qt::Checked);
            check->setData(email.id(), EmailIdRole);
            auto *date = new QStandardItem;
            // The value is stored as a QDateTime and not as text, so the view formats it in its
            // locale, in local time.
            date->setData(email.sendingDate().toLocalTime(), Qt::DisplayRole);
            m_model->appendRow(
                { check, new QStandardItem(email.fromAddress()), new QStandardItem(email.subject()), date });
        }
    }
    // A date is never cut: the layout's width gives way to what the view's
    // date form needs.
    const QAbstractItemView *view = m_ui->messagesTableView;
    // sizeHintForColumn() is public in QAbstractItemView but protected in QTableView, hence the
    // base class pointer. A hint of 170 widens the column to 170; one of 120 leaves it at 150.
    m_ui->messagesTableView->setColumnWidth(3, qMax(kDateWidth, view->sizeHintForColumn(3)));
}

QList<int> ExportPageSelectMessages::selectedEmailIds() const
{
    QList<int> ids;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStandardItem *item = m_model->item(row, 0);
        // item() returns null for a cell that was never given an item.
        if (!item) {
            logger.error(this) << "Invalid message item";
            continue;
        }
        if (item->checkState() != Qt::Checked)
            continue;
        const int id = item->data(EmailIdRole).toInt();
        // toInt() gives 0 when the role holds no number, so a row without a valid id is logged and
        // left out. The ids keep the table's order.
        if (id > 0)
            ids << id;
        else
            logger.error(this) << "Invalid emailId int table";
    }
    return ids;
}

void ExportPageSelectMessages::setAllChecked(Qt::CheckState state)
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (QStandardItem *item = m_model->item(row, 0))
            item->setCheckState(state);
    }
}

void ExportPageSelectMessages::onCheckAllClicked()
{
    setAllChecked(Qt::Checked);
}

void ExportPageSelectMessages::onUncheckAllClicked()
{
    setAllChecked(Qt::Unchecked);
}

int ExportPageSelectMessages::nextId() const
{
    // The contacts page is skipped when contacts are not exported: 4 with them, 5 without.
    return m_exportContacts ? kContactsPage : kProgressPage;
}

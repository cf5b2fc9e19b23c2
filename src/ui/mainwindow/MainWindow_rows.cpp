// The rows of the message list and of the message table, built from stored
// messages as a page arrives.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "DisplayTexts.h"
#include "MessageItem.h"
#include "MessageItemDelegate.h"
#include "MessagesListModel.h"

#include <QHash>
#include <QStandardItemModel>

namespace {

// Turns stored messages into rows of the view in use: a MessageItem for listModel or a line of
// QStandardItems for tableModel. The first addMessageRow gathers the thread count and attachment
// flag into a MessageRow, and the second hands it to addListRow or addTableRow. setupMessageList
// creates listModel, so it has to run before a list row is added. Both paths place a message by
// the same rule: a custom folder first, otherwise standardFolderIdOf.
constexpr int SortRole = Qt::UserRole + 12;

// The row icons are few: scale each once.
QIcon smallIcon(const QString &path)
{
    // Kept for the life of the program and keyed by path, so a picture changed at run time under
    // the same path would not show. QPixmap ties this to the GUI thread.
    static QHash<QString, QIcon> icons;
    auto found = icons.find(path);
    if (found == icons.end())
        found = icons.insert(path, QIcon(QPixmap(path).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    return *found;
}

} // namespace

void MainWindow::setupMessageList()
{
    listModel = new MessagesListModel(this);
    listModel->setObjectName(QStringLiteral("listModel"));
    ui->messagesListView->setModel(listModel);
    // A view does not take ownership of its delegate, so the view is passed as the parent to have
    // it deleted along with it.
    ui->messagesListView->setItemDelegate(new MessageItemDelegate(ui->messagesListView));
    initSortListButton();
}

bool MainWindow::isListView() const
{
    // Compares the item's data, not its index, so reordering the combo box does no harm. With no
    // current item the data converts to 0, which counts as the list view.
    return ui->viewModeComboBox->currentData().toInt() == 0;
}

// The order of the checks matters: the deleted flag beats the spam flag, and both beat the type. A
// deleted spam message of type 0 gives Trash, not Spam or Inbox. An unlisted type gives 0.
int MainWindow::standardFolderIdOf(const Email &email)
{
    if (email.isDeleted())
        return Trash;
    if (email.isSpam())
        return Spam;
    switch (email.type()) {
    case 0:
        return Inbox;
    case 1:
        return Outbox;
    case 3:
        return Drafts;
    case 2:
        return Sent;
    default:
        return 0;
    }
}

int MainWindow::threadCount(const Email &email)
{
    return MainWindowHelper::threadCountOf(email, Manager::instance()->messageIdsOfEmails(email.referencedEmailIds()));
}

void MainWindow::addMessageRow(const Email &email, const QList<Address> &addresses)
{
    // The member fields stay unset here, so the row shows the email's own sender, subject and
    // dates.
    MainWindowHelper::MessageRow row;
    row.email = email;
    row.addresses = addresses;
    row.threadCount = threadCount(email);
    row.hasAttachments = !Manager::instance()->attachmentsList(email.id(), Attachment::FileAttachment).isEmpty();
    addMessageRow(row);
}

void MainWindow::addMessageRow(const MainWindowHelper::MessageRow &row)
{
    // Asked anew for each row; rows already added do not move to the other model when the mode
    // changes.
    if (isListView())
        addListRow(row);
    else
        addTableRow(row);
}

void MainWindow::addListRow(const MainWindowHelper::MessageRow &row)
{
    const Email &email = row.email;
    auto *item = new MessageItem;
    item->setRowKind(FolderNode);
    // A custom folder wins over the flags: a deleted message with customFolderId 5 is filed under
    // 5, not Trash. setTableRowRoles has to keep the same rule.
    if (email.customFolderId() > 0) {
        item->setFolderType(CustomFolderClass);
        item->setFolderId(email.customFolderId());
    } else {
        item->setFolderType(StandardFolderClass);
        item->setFolderId(standardFolderIdOf(email));
    }
    item->setEmail(email);
    item->setAddresses(row.addresses);
    item->setThreadCount(row.threadCount);
    item->setHasAttachments(row.hasAttachments);
    // The sender alone decides whether there is a member: with an empty one, the other member
    // fields are ignored.
    if (!row.memberSender.isEmpty())
        item->setMember(row.memberSender, row.memberSubject, row.memberReceivedDate, row.memberPreview);
    listModel->addItem(item);
}

void MainWindow::addTableRow(const MainWindowHelper::MessageRow &messageRow)
{
    const Email &email = messageRow.email;
    QFont font = tableModel->invisibleRootItem()->font();
    // On QFont's scale of 0 to 99, 50 is normal and 75 is bold, so unread rows stand out.
    font.setWeight(email.isRead() ? 50 : 75);
    const QString images = QStringLiteral(":/res/images/");
    const bool hasAttachment = messageRow.hasAttachments;
    const int threads = messageRow.threadCount;
    QString to;
    QString cc;
    QString bcc;
    addressesToStrings(messageRow.addresses, to, cc, bcc);
    // The order of appending is the column order: favorite 0, importance 1, attachment 2, subject
    // 3, sender 4, to, cc and bcc 5 to 7, text 8, received 9, sent 10. A cell put in between
    // shifts all later columns.
    QList<QStandardItem *> row;
    auto *favorite = new QStandardItem(
        smallIcon(email.isMarked() ? images + QStringLiteral("favorite.png") : images + "favorite-off.png"), QString());
    // The icon cells have no text to compare, so the value behind the icon is stored for sorting.
    favorite->setData(email.isMarked(), SortRole);
    row << favorite;
    auto *importance = new QStandardItem;
    if (email.importance() == 2)
        importance->setIcon(smallIcon(images + QStringLiteral("importance-high.png")));
    else if (email.importance() == 0)
        importance->setIcon(smallIcon(images + QStringLiteral("importance-low.png")));
    importance->setData(email.importance(), SortRole);
    importance->setData(email.importance(), Qt::UserRole + 14);
    row << importance;
    auto *attachment = new QStandardItem;
    if (hasAttachment)
        attachment->setIcon(smallIcon(images + QStringLiteral("attachment.png")));
    attachment->setData(hasAttachment, SortRole);
    row << attachment;
    const auto text = [&](const QString &shown, const QVariant &sortValue, bool rowFont) {
        auto *item = new QStandardItem(shown);
        if (rowFont)
            item->setFont(font);
        item->setData(sortValue, SortRole);
        return item;
    };
    // An Inbox conversation answered by the user shows who wrote last, what
    // and when: the message the store sorts it by.
    const bool member = !messageRow.memberSender.isEmpty();
    const QString subject = member ? messageRow.memberSubject : email.subject();
    // Three threads and the subject "Hello" show "(3) Hello" but sort as "Hello". The number is
    // filled in before the subject is joined on, so a "%1" inside a subject stays as it is.
    row << text(threads > 1 ? QStringLiteral("(%1) ").arg(threads) + subject : subject, subject, true);
    const QString sender = member ? messageRow.memberSender : email.fromAddress();
    row << text(sender, sender, true);
    row << text(to, to, true) << text(cc, cc, true) << text(bcc, bcc, true);
    const QString shownText = member ? messageRow.memberText : email.emailText();
    // Without the row font, the body text is not bold in unread rows.
    row << text(shownText, shownText, false);
    const QDateTime received = member ? messageRow.memberReceivedDate : email.receivedDate();
    const QDateTime sent = member ? messageRow.memberSendingDate : email.sendingDate();
    for (const QDateTime &date : { received.toLocalTime(), sent.toLocalTime() }) {
        auto *item = new QStandardItem;
        // Stored as a QDateTime rather than a string, so that the view formats it and sorting
        // compares times, not text.
        item->setData(date, Qt::DisplayRole);
        item->setFont(font);
        item->setData(date, SortRole);
        row << item;
    }
    tableModel->appendRow(row);
    // The model owns the cells by now, but the pointer stays valid. Code reacting to the inserted
    // row runs before these roles are set and cannot read them yet.
    setTableRowRoles(favorite, email);
    favorite->setData(QVariant::fromValue(email.referencedEmailIds()), RowMembersRole);
}

void MainWindow::setTableRowRoles(QStandardItem *item, const Email &email)
{
    // These roles sit on the row's first cell only, so a reader has to go to column 0. Offsets 4
    // to 11 are taken here, 12 is SortRole and 14 holds the importance.
    const bool custom = email.customFolderId() > 0;
    item->setData(email.id(), Qt::UserRole + 4);
    item->setData(email.profileId(), Qt::UserRole + 5);
    item->setData(custom ? CustomFolderClass : StandardFolderClass, Qt::UserRole + 6);
    item->setData(custom ? email.customFolderId() : standardFolderIdOf(email), Qt::UserRole + 7);
    item->setData(email.isRead(), Qt::UserRole + 8);
    item->setData(email.isDeleted(), Qt::UserRole + 9);
    item->setData(email.isSpam(), Qt::UserRole + 10);
    item->setData(email.isMarked(), Qt::UserRole + 11);
}

/*
 * Shows the blacklist kept by Manager as a flat list with a check box per address, and adds or
 * removes entries at once, with no OK step. Column 0 holds the address as shown and column 1 its
 * check box; removal works from these rows, not from a separate list. Adding and removing can also
 * re-mark stored messages of the senders, and spamUpdated() is emitted when Manager reports that
 * this succeeded.
 */
#include "BlackListDialog.h"
#include "ui_BlackListDialog.h"

#include "Manager.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QRegularExpression>

BlackListDialog::BlackListDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::BlackListDialog>())
{
    m_ui->setupUi(this);
    QHeaderView *header = m_ui->spamAddressTreeWidget->header();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    loadBlackList();
    connect(m_ui->selectAllBtn, &QPushButton::clicked, this, &BlackListDialog::selectAllAddresses);
    connect(m_ui->clearAllBtn, &QPushButton::clicked, this, &BlackListDialog::clearAllAddresses);
    connect(m_ui->addAddressBtn, &QPushButton::clicked, this, &BlackListDialog::addSpamAddress);
    connect(m_ui->removeAddressBtn, &QPushButton::clicked, this, &BlackListDialog::removeSpamAddresses);
}

BlackListDialog::~BlackListDialog() = default;

void BlackListDialog::loadBlackList()
{
    bool ok = false;
    const QList<SpamAddress> addresses = Manager::instance()->blackList(&ok);
    // A failed read adds no rows and shows no message; the list stays as it was, which is empty
    // for both callers.
    if (!ok)
        return;
    // The typed form is preferred for display. An entry without one shows the normalised address,
    // and that text is then what removal collects.
    for (const SpamAddress &address : addresses)
        addRow(address.id(), address.emailOriginal().isNull() ? address.email() : address.emailOriginal());
}

void BlackListDialog::addRow(int id, const QString &text)
{
    // Passing the tree as parent appends the row and gives the tree ownership, so clear() deletes
    // it.
    auto *item = new QTreeWidgetItem(m_ui->spamAddressTreeWidget);
    item->setText(0, text);
    item->setData(0, Qt::UserRole, id);
    item->setCheckState(1, Qt::Unchecked);
}

void BlackListDialog::setAllChecked(Qt::CheckState state)
{
    QTreeWidget *tree = m_ui->spamAddressTreeWidget;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        if (item->checkState(1) != state)
            item->setCheckState(1, state);
    }
}

void BlackListDialog::selectAllAddresses()
{
    setAllChecked(Qt::Checked);
}

void BlackListDialog::clearAllAddresses()
{
    setAllChecked(Qt::Unchecked);
}

void BlackListDialog::addSpamAddress()
{
    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    QString text;
    // A prompt that returns false and an empty entry both end here without a warning.
    if (!prompt->textInput(this, tr("Add spam address"), tr("Enter valid email address:"), false, &text)
        || text.isEmpty())
        return;
    // The whole text must be an address; the group holds the pattern's alternatives between the
    // anchors.
    const QRegularExpression address(QStringLiteral("\\A(?:%1)\\z").arg(Utils::emailAddressPattern()));
    if (!address.match(text).hasMatch()) {
        prompt->warning(
            this, title, tr("Email address is invalid. Please, input valid email address to add into blacklist"));
        return;
    }
    Manager *manager = Manager::instance();
    if (manager->containsSpamAddress(text)) {
        prompt->warning(this, title, tr("This email address is already in blacklist"));
        return;
    }
    // The messages are touched after a yes alone, and the signal needs that call to succeed too.
    // Whatever the answer or result, the address still goes on to the blacklist below.
    if (prompt->question(this, title, tr("Do you want to move in spam all messages with this sender?"))
        && manager->markSendersAsSpam(QStringList { text }))
        emit spamUpdated();
    // Both forms are stored: the normalised one for comparing, the typed one for showing.
    SpamAddress record(Utils::normalizeAddress(text), text);
    // The record is passed by pointer and its id read after the call, so the row must be added
    // afterwards. If storing fails, no row appears.
    if (manager->addSpamAddress(&record))
        addRow(record.id(), text);
}

void BlackListDialog::removeSpamAddresses()
{
    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    QTreeWidget *tree = m_ui->spamAddressTreeWidget;
    // The texts are copied before any change, because the rows they come from are deleted at the
    // end.
    QStringList typed;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->checkState(1) == Qt::Checked)
            typed << tree->topLevelItem(i)->text(0);
    }
    if (typed.isEmpty()) {
        prompt->warning(this, title,
            tr("Selected addresses is empty. Please, select at least one address to remove from blacklist"));
        return;
    }
    if (!prompt->question(this, title, tr("Do you want to remove selected addresses from blacklist?"))) {
        // A no also drops the whole selection, so a later removal starts from nothing checked.
        clearAllAddresses();
        return;
    }
    // Two separate effects follow: the next answer decides about stored messages, while the
    // addresses leave the blacklist either way.
    Manager *manager = Manager::instance();
    // Unflagging matches the senders of stored messages as they were typed.
    if (prompt->question(this, title, tr("Do you want to remove from spam all messages with this sender(s)?"))
        && manager->unmarkSendersAsSpam(typed))
        emit spamUpdated();
    // The list holds normalised addresses: compare those, so that a typed
    // form that differs from its normalised one still goes.
    QStringList normalised;
    for (const QString &address : typed)
        normalised << Utils::normalizeAddress(address);
    manager->removeSpamAddresses(normalised);
    // addRow() appends, so without clear() each remaining address would appear twice. Reading the
    // list again shows what the store really holds after the removal.
    tree->clear();
    loadBlackList();
}

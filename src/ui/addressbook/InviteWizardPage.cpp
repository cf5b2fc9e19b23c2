/*
 * Collects the sender text and the people to invite, and counts as complete once both are there.
 * Entering the page fills the tree from the stored contacts; typing runs verifyAddresses, which
 * refreshes m_valid, m_pendingContacts and the colours, and the add button turns the pending
 * contacts into checked rows. isComplete caches the checked rows and validatePage emits that
 * cache, so the slots that change rows with the tree's signals blocked emit completeChanged
 * themselves.
 */
#include "InviteWizardPage.h"
#include "ui_InviteWizardPage.h"

#include "InviteAddresses.h"
#include "InviteTreeRows.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QColor>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QRegularExpression>
#include <QTextCharFormat>

#include <algorithm>

static NamedLogger logger("InviteWizardPage");

namespace {

struct ColouredRange
{
    int start;
    int length;
    QColor colour;
};

// The parts of a typed text, split at a comma and at most one white-space
// character after it. A part that holds no address yet is joined to the
// next one, so that a display name with a comma stays with its address.
QStringList typedParts(const QString &text)
{
    static const QRegularExpression separator(QStringLiteral(",\\s?"));
    // "a, b,,c" gives a, b and c; of two blanks after a comma, the second stays at the head of the
    // next part.
    return text.split(separator, Qt::SkipEmptyParts);
}

} // namespace

InviteWizardPage::InviteWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::InviteWizardPage>())
{
    m_ui->setupUi(this);
    InviteTreeRows::setUpHeader(m_ui->contactsTreeWidget);
    // The name has no asterisk, so the wizard itself does not require the field; isComplete does.
    // TemplateWizardPage reads it as field("from").
    registerField(QStringLiteral("from"), m_ui->fromLineEdit);

    connect(m_ui->fromLineEdit, &QLineEdit::textChanged, this, &InviteWizardPage::completeChanged);
    connect(m_ui->toLineEdit, &QLineEdit::textChanged, this, &InviteWizardPage::verifyAddresses);
    connect(m_ui->contactsTreeWidget, &QTreeWidget::clicked, this, &InviteWizardPage::completeChanged);
    // A check box toggled by the keyboard counts as a click too.
    connect(m_ui->contactsTreeWidget, &QTreeWidget::itemChanged, this, &InviteWizardPage::completeChanged);
    connect(m_ui->addBtn, &QPushButton::clicked, this, &InviteWizardPage::onAddButtonClicked);
    connect(m_ui->selectAllBtn, &QPushButton::clicked, this, &InviteWizardPage::selectAllContacts);
    connect(m_ui->clearAllBtn, &QPushButton::clicked, this, &InviteWizardPage::clearAllContacts);
}

InviteWizardPage::~InviteWizardPage() = default;

void InviteWizardPage::initializePage()
{
    QTreeWidget *tree = m_ui->contactsTreeWidget;
    const QSignalBlocker blocker(tree);
    // The tree is rebuilt from the store, so rows added by hand on an earlier visit are gone.
    tree->clear();
    bool ok = false;
    const QList<Contact> contacts = Manager::instance()->contactsList(&ok);
    if (!ok)
        logger.error() << "Cannot read the contacts to offer for invitation";
    for (const Contact &contact : contacts) {
        QString name = contact.firstName();
        if (!contact.lastName().isEmpty())
            name += QLatin1Char(' ') + contact.lastName();
        // A contact gives a row for each of its usable addresses, under the same name: with home
        // and work filled and outside the service domain, two rows.
        for (const QString &address : { contact.emailHome(), contact.emailWork(), contact.emailOther() }) {
            if (address.isEmpty() || InviteAddresses::isServiceDomainAddress(address))
                continue;
            InviteTreeRows::insertRow(tree, -1, { address, name }, Qt::Unchecked);
        }
    }
}

void InviteWizardPage::cleanupPage()
{
    m_ui->contactsTreeWidget->scrollToTop();
    m_ui->fromLineEdit->clear();
    m_ui->toLineEdit->clear();
    InviteTreeRows::setAllRows(m_ui->contactsTreeWidget, Qt::Unchecked);
    m_valid = true;
}

bool InviteWizardPage::isComplete() const
{
    // A malformed part left in the to-field makes the page incomplete even when rows are checked;
    // an empty field does not.
    if (!m_valid || m_ui->fromLineEdit->text().isEmpty())
        return false;
    m_checkedContacts = InviteTreeRows::checkedRows(m_ui->contactsTreeWidget);
    return !m_checkedContacts.isEmpty();
}

bool InviteWizardPage::validatePage()
{
    emit inviteContacts(m_checkedContacts);
    return true;
}

void InviteWizardPage::verifyAddresses()
{
    QLineEdit *field = m_ui->toLineEdit;
    const QString text = field->text();
    const QStringList parts = typedParts(text);

    m_valid = true;
    m_pendingContacts.clear();
    QList<ColouredRange> ranges;
    int searchFrom = 0;
    int counted = 0;

    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        // With "Lee, Ann <address>" the first part "Lee" holds no address, so it takes in the next
        // part and i moves past that one. The joined text is looked up to learn whether a blank
        // followed the comma, because the colouring below needs the part as it was typed.
        while (!InviteAddresses::containsAddress(part) && i < parts.size() - 1) {
            const QString spaced = part + QStringLiteral(", ") + parts.at(i + 1);
            part = text.indexOf(spaced, searchFrom) >= 0 ? spaced : part + QLatin1Char(',') + parts.at(i + 1);
            ++i;
        }
        part = part.simplified();
        // Blanks alone after the last comma are no address yet.
        if (part.isEmpty())
            continue;
        ++counted;

        const bool named = InviteAddresses::isNamedAddress(part);
        const bool valid = named || InviteAddresses::isAddress(part);
        if (!valid)
            m_valid = false;

        InviteContact contact { part, QString() };
        if (named)
            contact = { Utils::extractEmailAddress(part), Utils::extractDisplayName(part) };
        // The address alone decides, compared exactly: typed twice, it is pending once, with the
        // name given first. Rows already in the tree are not looked at.
        const bool known = std::any_of(m_pendingContacts.cbegin(), m_pendingContacts.cend(),
            [&](const InviteContact &pending) { return pending.email == contact.email; });
        if (!known)
            m_pendingContacts.append(contact);

        // A part whose blanks were simplified away is not found as typed: it
        // keeps the field's own colour.
        const int start = text.indexOf(part, searchFrom);
        if (start >= 0) {
            ranges.append({ start, int(part.size()), valid ? QColor(Qt::black) : QColor(Qt::red) });
            // The next search begins behind this part, so an address of 7 characters typed twice
            // with a comma and a blank between is coloured at 0 and again at 9.
            searchFrom = start + int(part.size());
        }
    }

    // Colours the text without changing it: an empty pre-edit text whose
    // format ranges lie over the typed text, counted from the cursor.
    QList<QInputMethodEvent::Attribute> attributes;
    for (const ColouredRange &range : qAsConst(ranges)) {
        QTextCharFormat format;
        format.setForeground(range.colour);
        attributes.append(QInputMethodEvent::Attribute(
            QInputMethodEvent::TextFormat, range.start - field->cursorPosition(), range.length, format));
    }
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(field, &event);

    // An empty field leaves m_valid true, so the count is needed to keep the button off.
    const bool addable = counted > 0 && m_valid;
    m_ui->addBtn->setEnabled(addable);
    if (addable)
        m_ui->addBtn->setDefault(true);
}

void InviteWizardPage::onAddButtonClicked()
{
    QTreeWidget *tree = m_ui->contactsTreeWidget;
    {
        const QSignalBlocker blocker(tree);
        int position = 0;
        for (const InviteContact &contact : qAsConst(m_pendingContacts))
            InviteTreeRows::insertRow(tree, position++, contact, Qt::Checked);
    }
    // Clearing the field runs verifyAddresses, which empties m_pendingContacts, so the rows must
    // be inserted first.
    m_ui->toLineEdit->clear();
    emit completeChanged();
}

void InviteWizardPage::selectAllContacts()
{
    InviteTreeRows::setAllRows(m_ui->contactsTreeWidget, Qt::Checked);
    emit completeChanged();
}

void InviteWizardPage::clearAllContacts()
{
    InviteTreeRows::setAllRows(m_ui->contactsTreeWidget, Qt::Unchecked);
    emit completeChanged();
}

/*
 * Lets the user pick or name the target book in an editable combo box and stores the imported
 * contacts there on Finish. The page owns the contacts it receives through processImportContacts
 * until they are saved, replaced or the page is destroyed. A failed save keeps both the page and
 * the contacts, so Finish can be pressed again.
 */
#include "AddressBookWizardPage.h"
#include "ui_AddressBookWizardPage.h"

#include "AddressBook.h"
#include "Contact.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "UserPrompt.h"

#include <QCoreApplication>

static NamedLogger logger("ContactsImporter");

AddressBookWizardPage::AddressBookWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::AddressBookWizardPage>())
{
    m_ui->setupUi(this);
    // QWizard asks isComplete again only when this signal comes, so the button state follows each
    // edit of the name.
    connect(m_ui->comboBox, &QComboBox::editTextChanged, this, &AddressBookWizardPage::completeChanged);
}

AddressBookWizardPage::~AddressBookWizardPage()
{
    qDeleteAll(m_contacts);
}

void AddressBookWizardPage::processImportContacts(QList<Contact *> contacts)
{
    // Receiving the list already held must change nothing: deleting first would leave m_contacts
    // full of dangling pointers.
    if (contacts == m_contacts)
        return;
    qDeleteAll(m_contacts);
    m_contacts = contacts;
}

void AddressBookWizardPage::initializePage()
{
    // The wizard may enter the page more than once, and without clearing, each visit would list
    // the books again.
    m_ui->comboBox->clear();
    const QList<AddressBook> books = Manager::instance()->addressBookList();
    for (const AddressBook &book : books) {
        if (!book.isCollected())
            m_ui->comboBox->addItem(book.name(), book.id());
    }
}

bool AddressBookWizardPage::isComplete() const
{
    return !m_ui->comboBox->currentText().isEmpty();
}

bool AddressBookWizardPage::validatePage()
{
    Manager *manager = Manager::instance();
    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    QComboBox *combo = m_ui->comboBox;
    const QString currentText = combo->currentText();
    int index = combo->currentIndex();
    // A typed name of a listed book picks that book rather than a new one
    // that the store would refuse (book names are unique).
    if (index < 0 || combo->itemText(index) != currentText) {
        // Matches the whole text with case, so "friends" does not pick a book called "Friends".
        const int typed = combo->findText(currentText, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (typed >= 0) {
            combo->setCurrentIndex(typed);
            index = typed;
        }
    }
    int bookId = index >= 0 ? combo->itemData(index).toInt() : 0;
    const QString itemText = index >= 0 ? combo->itemText(index) : QString();

    // Still different after the lookup means no listed book has this name, so one is created.
    if (itemText != currentText) {
        logger.debug(this) << "create new address book";
        AddressBook book;
        book.setName(currentText);
        book.setIsCollected(false);
        if (!manager->addAddressBook(&book)) {
            logger.debug(this) << "cannot create new address book";
            prompt->warning(this, title,
                tr("The address book '%1' could not be created. Please, choose another name.").arg(currentText));
            return false;
        }
        bookId = book.id();
        // The new book is listed, so that Finish again does not create it twice.
        combo->addItem(book.name(), bookId);
        combo->setCurrentIndex(combo->count() - 1);
    }
    logger.debug(this) << "address book id: " << bookId;
    logger.debug(this) << "contacts count: " << m_contacts.size();

    QList<Contact> contacts;
    for (Contact *contact : qAsConst(m_contacts)) {
        // Set on every attempt, since the user may choose another book after a failed save.
        contact->setAddressBookId(bookId);
        contacts << *contact;
    }
    if (!manager->addContacts(contacts)) {
        prompt->warning(this, title, tr("The contacts could not be saved. Please try again."));
        // Returning false keeps the wizard on this page.
        return false;
    }
    logger.debug(this) << "successfully add contacts: group " << currentText << ", count " << m_contacts.size();
    qDeleteAll(m_contacts);
    // Without this the destructor would delete the same contacts a second time.
    m_contacts.clear();
    return true;
}

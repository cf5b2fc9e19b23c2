/*
 * Edits a contact held by value: writeToUi copies it into the fields, and readFromUi copies the
 * fields back when the dialog is accepted. Until then m_contact keeps what setContact stored, or
 * an empty contact in new-contact mode. OK starts disabled and is switched by validateEmail, which
 * runs on each text change of the three address fields, including those made by writeToUi. A
 * contact loaded with a valid home address therefore enables OK without any typing.
 */
#include "ContactPropertiesDialog.h"
#include "ui_ContactPropertiesDialog.h"

#include "Manager.h"
#include "Utils.h"

#include <QPushButton>

namespace {

constexpr int maxNotesLength = 1000;

} // namespace

ContactPropertiesDialog::ContactPropertiesDialog(int addressBookId, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::ContactPropertiesDialog)
    , m_addressExpression(QRegularExpression::anchoredPattern(Utils::emailAddressPattern()))
{
    m_ui->setupUi(this);
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    fillAddressBooks(addressBookId);

    // The accepted signal is emitted before exec() returns, so the caller finds the edited values
    // in contact().
    connect(this, &QDialog::accepted, this, &ContactPropertiesDialog::readFromUi);
    for (QLineEdit *field : { m_ui->lineEditEmailHome, m_ui->lineEditEmailWork, m_ui->lineEditEmailOther })
        connect(field, &QLineEdit::textChanged, this, &ContactPropertiesDialog::validateEmail);
    connect(
        m_ui->plainTextEditNotes, &QPlainTextEdit::textChanged, this, &ContactPropertiesDialog::limitTextLengthOfNotes);
}

ContactPropertiesDialog::~ContactPropertiesDialog() = default;

// Fills the selector with book names and keeps each book's id as item data, which setContact and
// readFromUi use. When the list can't be read the selector stays empty, and readFromUi then stores
// book id 0.
void ContactPropertiesDialog::fillAddressBooks(int addressBookId)
{
    bool ok = false;
    const QList<AddressBook> books = Manager::instance()->addressBookList(&ok);
    if (!ok)
        return;
    for (const AddressBook &book : books) {
        if (book.isCollected())
            continue;
        m_ui->addressBookComboBox->addItem(QIcon(), book.name(), book.id());
        // The entry just added is the last one, hence count() - 1. If no id matches, the combo box
        // keeps its first entry selected.
        if (book.id() == addressBookId)
            m_ui->addressBookComboBox->setCurrentIndex(m_ui->addressBookComboBox->count() - 1);
    }
}

void ContactPropertiesDialog::setContact(const Contact &contact)
{
    setWindowTitle(tr("Edit Contact"));
    setWindowIcon(QIcon(QStringLiteral(":/res/images/") + QStringLiteral("edit-contact.png")));
    // The whole contact is kept, not just the fields shown, because readFromUi overwrites single
    // values in it and leaves the id alone.
    m_contact = contact;
    writeToUi();
    QComboBox *books = m_ui->addressBookComboBox;
    // If no entry has the contact's book, as with the collected books left out by
    // fillAddressBooks, the selector stays enabled and readFromUi takes the book selected there.
    for (int i = 0; i < books->count(); ++i) {
        if (books->itemData(i).toInt() == contact.addressBookId()) {
            books->setCurrentIndex(i);
            books->setEnabled(false);
            break;
        }
    }
}

// Refers to the dialog's own member, so the reference is valid only as long as the dialog exists.
Contact &ContactPropertiesDialog::contact()
{
    return m_contact;
}

void ContactPropertiesDialog::writeToUi()
{
    m_ui->lineEditFirstName->setText(m_contact.firstName());
    m_ui->lineEditMiddleName->setText(m_contact.middleName());
    m_ui->lineEditLastName->setText(m_contact.lastName());
    m_ui->lineEditCompany->setText(m_contact.company());
    m_ui->lineEditJobTitle->setText(m_contact.jobTitle());
    m_ui->lineEditDisplayAs->setText(m_contact.displayAs());
    m_ui->lineEditAddress->setText(m_contact.address());
    m_ui->lineEditEmailHome->setText(m_contact.emailHome());
    m_ui->lineEditEmailWork->setText(m_contact.emailWork());
    m_ui->lineEditEmailOther->setText(m_contact.emailOther());
    m_ui->lineEditPhoneNumberMobile->setText(m_contact.phoneNumberMobile());
    m_ui->lineEditPhoneNumberWork->setText(m_contact.phoneNumberWork());
    m_ui->lineEditPhoneNumberHome->setText(m_contact.phoneNumberHome());
    m_ui->lineEditFax->setText(m_contact.fax());
    m_ui->lineEditPager->setText(m_contact.pager());
    m_ui->lineEditPhoneNumberOther->setText(m_contact.phoneNumberOther());
    m_ui->plainTextEditNotes->setPlainText(m_contact.notes());
}

void ContactPropertiesDialog::readFromUi()
{
    const QComboBox *books = m_ui->addressBookComboBox;
    m_contact.setAddressBookId(books->count() ? books->currentData().toInt() : 0);
    m_contact.setFirstName(m_ui->lineEditFirstName->text());
    m_contact.setMiddleName(m_ui->lineEditMiddleName->text());
    m_contact.setLastName(m_ui->lineEditLastName->text());
    m_contact.setCompany(m_ui->lineEditCompany->text());
    m_contact.setJobTitle(m_ui->lineEditJobTitle->text());
    m_contact.setDisplayAs(m_ui->lineEditDisplayAs->text());
    m_contact.setAddress(m_ui->lineEditAddress->text());
    m_contact.setEmailHome(m_ui->lineEditEmailHome->text());
    m_contact.setEmailWork(m_ui->lineEditEmailWork->text());
    m_contact.setEmailOther(m_ui->lineEditEmailOther->text());
    m_contact.setPhoneNumberMobile(m_ui->lineEditPhoneNumberMobile->text());
    m_contact.setPhoneNumberWork(m_ui->lineEditPhoneNumberWork->text());
    m_contact.setPhoneNumberHome(m_ui->lineEditPhoneNumberHome->text());
    m_contact.setFax(m_ui->lineEditFax->text());
    m_contact.setPager(m_ui->lineEditPager->text());
    m_contact.setPhoneNumberOther(m_ui->lineEditPhoneNumberOther->text());
    m_contact.setNotes(m_ui->plainTextEditNotes->toPlainText());
}

void ContactPropertiesDialog::validateEmail()
{
    // The colour applies to the field that sent the signal. A direct call has no sender and
    // returns before OK is updated.
    auto *field = qobject_cast<QLineEdit *>(sender());
    if (!field)
        return;
    const QString text = field->text();
    // The expression is anchored, so the entire text must be an address; one surrounded by other
    // words does not match. An empty field fails the match too but is not painted red.
    const bool acceptable = m_addressExpression.match(text).hasMatch();
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, !text.isEmpty() && !acceptable ? Qt::red : Qt::black);
    field->setPalette(palette);

    // OK needs a valid home address, and every other address given must be valid too.
    bool allValid = true;
    // All three fields are checked again, since OK depends on them together. With a valid home
    // address and a rejected work address OK is off; emptying the work field turns it on.
    for (const QLineEdit *each : { m_ui->lineEditEmailHome, m_ui->lineEditEmailWork, m_ui->lineEditEmailOther }) {
        const QString value = each->text();
        if (!value.isEmpty() && !m_addressExpression.match(value).hasMatch())
            allValid = false;
    }
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(allValid && !m_ui->lineEditEmailHome->text().isEmpty());
}

void ContactPropertiesDialog::limitTextLengthOfNotes()
{
    QPlainTextEdit *notes = m_ui->plainTextEditNotes;
    const QString text = notes->toPlainText();
    if (text.size() <= maxNotesLength)
        return;
    // Setting the text emits textChanged and enters this method again; the nested call sees 1000
    // characters at most and returns. So 1003 characters become the first 1000. The cursor is
    // moved to the end afterwards because setPlainText puts it at the start, where further typing
    // would land.
    notes->setPlainText(text.left(maxNotesLength));
    QTextCursor cursor = notes->textCursor();
    cursor.movePosition(QTextCursor::End);
    notes->setTextCursor(cursor);
}

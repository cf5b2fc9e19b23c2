/*
 * Lets OK through only for a name that is not blank and not yet in use, then keeps it in
 * m_addressBook and accepts. Pressing OK runs readNameFromUi, and the dialog stays open unless the
 * name passes there.
 */
#include "NewAddressBookDialog.h"
#include "ui_NewAddressBookDialog.h"

#include "Manager.h"
#include "UserPrompt.h"

#include <QCoreApplication>

NewAddressBookDialog::NewAddressBookDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::NewAddressBookDialog)
{
    m_ui->setupUi(this);
    m_ui->okBtn->setEnabled(false);
    connect(m_ui->okBtn, &QPushButton::clicked, this, &NewAddressBookDialog::readNameFromUi);
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->lineEdit, &QLineEdit::textChanged, this, &NewAddressBookDialog::activateOkButton);
}

NewAddressBookDialog::~NewAddressBookDialog() = default;

void NewAddressBookDialog::setAddressBook(const AddressBook &book)
{
    m_addressBook = book;
    // Filling the line fires textChanged, so activateOkButton enables OK for a book that has a
    // name.
    m_ui->lineEdit->setText(book.name());
    setWindowTitle(tr("Enter new Address book name"));
}

AddressBook NewAddressBookDialog::addressBook() const
{
    return m_addressBook;
}

void NewAddressBookDialog::activateOkButton()
{
    m_ui->okBtn->setEnabled(!m_ui->lineEdit->text().simplified().isEmpty());
}

void NewAddressBookDialog::readNameFromUi()
{
    // "  My   book " is compared and kept as "My book". The comparison is case-sensitive: "Work"
    // and "work" count as different names.
    const QString name = m_ui->lineEdit->text().simplified();
    bool ok = false;
    const QList<AddressBook> books = Manager::instance()->addressBookList(&ok);
    // Without the list a duplicate cannot be ruled out, so nothing is accepted.
    if (!ok)
        return;
    // Every stored book counts, the collected one and the one being renamed included.
    for (const AddressBook &book : books) {
        if (book.name() == name) {
            UserPrompt::instance()->warning(
                this, QCoreApplication::applicationName(), tr("Book Name '%1' already exists!").arg(name));
            return;
        }
    }
    m_addressBook.setName(name);
    accept();
}

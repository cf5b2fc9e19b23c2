#pragma once

#include "AddressBook.h"

#include <QDialog>

#include <memory>

namespace Ui {
class NewAddressBookDialog;
}

// Names a new address book, or gives a book a new name (setAddressBook). It
// refuses a name any stored book already has and stores nothing itself: the
// caller reads addressBook() after acceptance.
class NewAddressBookDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NewAddressBookDialog(QWidget *parent = nullptr);
    ~NewAddressBookDialog() override;

    // Rename mode: the book's id and collected flag travel through unchanged.
    void setAddressBook(const AddressBook &book);
    AddressBook addressBook() const;

private slots:
    void activateOkButton();
    void readNameFromUi();

private:
    std::unique_ptr<Ui::NewAddressBookDialog> m_ui;
    AddressBook m_addressBook;
};

#pragma once

#include "Contact.h"

#include <QDialog>
#include <QRegularExpression>

#include <memory>

namespace Ui {
class ContactPropertiesDialog;
}

// Fills in a new contact or changes one: its address book, names, company
// data, postal address, three e-mail addresses, six phone numbers and notes.
// The home address is required and every address is checked as it is typed.
// The dialog only edits the value; the caller reads contact() after
// acceptance and stores it.
class ContactPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // New-contact mode; addressBookId preselects that book (0: the first one).
    explicit ContactPropertiesDialog(int addressBookId, QWidget *parent = nullptr);
    ~ContactPropertiesDialog() override;

    // Edit mode: the contact's id travels through unchanged, and its book
    // cannot change while a book of the selector holds it.
    void setContact(const Contact &contact);
    Contact &contact();

public slots:
    void writeToUi();
    void readFromUi();
    void validateEmail();
    void limitTextLengthOfNotes();

private:
    void fillAddressBooks(int addressBookId);

    std::unique_ptr<Ui::ContactPropertiesDialog> m_ui;
    Contact m_contact;
    const QRegularExpression m_addressExpression;
};

/*
 * Holds one contact as plain values that callers read and change field by field, or replace
 * together through setAll. The setters neither check nor normalise their input, and no field is
 * derived from another. The record belongs to a book through addressBookId. Changes stay in memory
 * until other code stores them.
 */
#pragma once

#include "DbEntity.h"

#include <QString>

// One address-book entry (table contact). emailHome is the contact's key address.
class Contact : public DbEntity
{
public:
    // Starts with id 0, addressBookId 0 and every text empty.
    Contact();

    // Links the contact to its book by id only; nothing here checks that such a book exists.
    int addressBookId() const { return m_addressBookId; }
    void setAddressBookId(int addressBookId) { m_addressBookId = addressBookId; }
    // A free text of its own, apart from the three email fields.
    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }
    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &firstName) { m_firstName = firstName; }
    QString middleName() const { return m_middleName; }
    void setMiddleName(const QString &middleName) { m_middleName = middleName; }
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &lastName) { m_lastName = lastName; }
    QString company() const { return m_company; }
    void setCompany(const QString &company) { m_company = company; }
    QString jobTitle() const { return m_jobTitle; }
    void setJobTitle(const QString &jobTitle) { m_jobTitle = jobTitle; }
    // No hasEmailHome goes with this one, unlike the work and other addresses; callers test the
    // text themselves.
    QString emailHome() const { return m_emailHome; }
    void setEmailHome(const QString &emailHome) { m_emailHome = emailHome; }
    QString emailWork() const { return m_emailWork; }
    void setEmailWork(const QString &emailWork) { m_emailWork = emailWork; }
    QString emailOther() const { return m_emailOther; }
    void setEmailOther(const QString &emailOther) { m_emailOther = emailOther; }
    // Stored as given: changing the first or last name later does not update it, so callers must
    // set it again.
    QString displayAs() const { return m_displayAs; }
    void setDisplayAs(const QString &displayAs) { m_displayAs = displayAs; }
    // The four numbers are plain text, so a leading "+" or zero, blanks and extensions are kept as
    // entered.
    QString phoneNumberWork() const { return m_phoneNumberWork; }
    void setPhoneNumberWork(const QString &phoneNumberWork) { m_phoneNumberWork = phoneNumberWork; }
    QString phoneNumberMobile() const { return m_phoneNumberMobile; }
    void setPhoneNumberMobile(const QString &phoneNumberMobile) { m_phoneNumberMobile = phoneNumberMobile; }
    QString phoneNumberHome() const { return m_phoneNumberHome; }
    void setPhoneNumberHome(const QString &phoneNumberHome) { m_phoneNumberHome = phoneNumberHome; }
    QString phoneNumberOther() const { return m_phoneNumberOther; }
    void setPhoneNumberOther(const QString &phoneNumberOther) { m_phoneNumberOther = phoneNumberOther; }
    QString fax() const { return m_fax; }
    void setFax(const QString &fax) { m_fax = fax; }
    QString pager() const { return m_pager; }
    void setPager(const QString &pager) { m_pager = pager; }
    QString notes() const { return m_notes; }
    void setNotes(const QString &notes) { m_notes = notes; }

    // Callers can use these two to skip an address that was left empty; they say nothing about its
    // form.
    bool hasEmailWork() const;
    bool hasEmailOther() const;
    // Assigns every field but the id, the texts in the column order of the table.
    void setAll(int addressBookId, const QString &firstName, const QString &middleName, const QString &lastName,
        const QString &company, const QString &jobTitle, const QString &emailHome, const QString &emailWork,
        const QString &emailOther, const QString &displayAs, const QString &phoneNumberWork,
        const QString &phoneNumberMobile, const QString &phoneNumberHome, const QString &phoneNumberOther,
        const QString &fax, const QString &pager, const QString &address, const QString &notes);

private:
    // 0 until a book is assigned.
    int m_addressBookId = 0;
    // Declared first among the texts here, but setAll takes it next to last, just before notes; do
    // not infer the argument order from this list.
    QString m_address;
    QString m_firstName;
    QString m_middleName;
    QString m_lastName;
    QString m_company;
    QString m_jobTitle;
    QString m_emailHome;
    QString m_emailWork;
    QString m_emailOther;
    QString m_displayAs;
    QString m_phoneNumberWork;
    QString m_phoneNumberMobile;
    QString m_phoneNumberHome;
    QString m_phoneNumberOther;
    QString m_fax;
    QString m_pager;
    // A new field needs its accessors and, to keep setAll complete, a parameter and an assignment
    // there too.
    QString m_notes;
};

/*
 * Creates empty contacts, tells whether the two secondary addresses are filled in, and overwrites
 * a whole contact in one call.
 */
#include "Contact.h"

Contact::Contact()
    : DbEntity(0)
{
}

// Tests for emptiness only: a text of blanks, or one that is no valid address, still counts as
// present.
bool Contact::hasEmailWork() const
{
    return !m_emailWork.isEmpty();
}

bool Contact::hasEmailOther() const
{
    return !m_emailOther.isEmpty();
}

// Seventeen parameters in a row are strings, so the compiler cannot catch a swapped pair. An empty
// argument clears its field rather than keeping the old value.
void Contact::setAll(int addressBookId, const QString &firstName, const QString &middleName, const QString &lastName,
    const QString &company, const QString &jobTitle, const QString &emailHome, const QString &emailWork,
    const QString &emailOther, const QString &displayAs, const QString &phoneNumberWork,
    const QString &phoneNumberMobile, const QString &phoneNumberHome, const QString &phoneNumberOther,
    const QString &fax, const QString &pager, const QString &address, const QString &notes)
{
    m_addressBookId = addressBookId;
    m_firstName = firstName;
    m_middleName = middleName;
    m_lastName = lastName;
    m_company = company;
    m_jobTitle = jobTitle;
    m_emailHome = emailHome;
    m_emailWork = emailWork;
    m_emailOther = emailOther;
    m_displayAs = displayAs;
    m_phoneNumberWork = phoneNumberWork;
    m_phoneNumberMobile = phoneNumberMobile;
    m_phoneNumberHome = phoneNumberHome;
    m_phoneNumberOther = phoneNumberOther;
    m_fax = fax;
    m_pager = pager;
    m_address = address;
    m_notes = notes;
}

#pragma once

#include "DbEntity.h"

#include <QList>
#include <QString>

// A contact group of an address book (table contact_groups).
class AddressGroup : public DbEntity
{
public:
    AddressGroup();

    int addressBookId() const { return m_addressBookId; }
    void setAddressBookId(int addressBookId) { m_addressBookId = addressBookId; }
    QString groupName() const { return m_groupName; }
    void setGroupName(const QString &groupName) { m_groupName = groupName; }
    QList<int> contactIds() const { return m_contactIds; }
    void setContactIds(const QList<int> &contactIds) { m_contactIds = contactIds; }

    // The stored form of contactIds: "3,7", no trailing comma.
    static QString contactIdsToText(const QList<int> &ids);
    // Splits at ",", skips empty items and keeps only decimal integers above 0.
    static QList<int> contactIdsFromText(const QString &text);

private:
    int m_addressBookId = 0;
    QString m_groupName;
    QList<int> m_contactIds;
};

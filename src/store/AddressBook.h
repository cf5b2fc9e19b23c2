#pragma once

#include "DbEntity.h"

#include <QString>

// An address book (table address_book); isCollected marks the book that collects correspondents.
class AddressBook : public DbEntity
{
public:
    AddressBook();

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool isCollected() const { return m_isCollected; }
    void setIsCollected(bool isCollected) { m_isCollected = isCollected; }

private:
    QString m_name;
    bool m_isCollected = false;
};

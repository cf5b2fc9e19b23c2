/*
 * Holds one recipient as plain values, tied to its message by emailId; the setters change memory
 * only and check nothing.
 */
#pragma once

#include "DbEntity.h"

#include <QString>

// One recipient of a message (table address).
class Address : public DbEntity
{
public:
    // Kept as int in the record, so setType also accepts numbers outside this list.
    enum AddressType { To = 0, Cc = 1, Bcc = 2 };

    Address();
    Address(int id, int emailId, const QString &address, const QString &alias, int type);

    int emailId() const { return m_emailId; }
    void setEmailId(int emailId) { m_emailId = emailId; }
    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }
    QString alias() const { return m_alias; }
    void setAlias(const QString &alias) { m_alias = alias; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

private:
    int m_emailId = 0;
    QString m_address;
    QString m_alias;
    // 0 equals To, so a default record reads as a To recipient.
    int m_type = 0;
};

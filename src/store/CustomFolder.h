/*
 * Carries one folder's values in memory; the setters change this object alone, and the inherited
 * id tells a stored folder from a new one.
 */
#pragma once

#include "DbEntity.h"

#include <QString>

// A user folder of an account (table custom_folder); emailFilter routes a sender into it.
class CustomFolder : public DbEntity
{
public:
    CustomFolder();
    CustomFolder(int id, int profileId, const QString &name, const QString &emailFilter);
    // Two leading ints select the constructor above; with one, it is the account's id, not the
    // row's.
    CustomFolder(int profileId, const QString &name, const QString &emailFilter);

    int profileId() const { return m_profileId; }
    void setProfileId(int profileId) { m_profileId = profileId; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString emailFilter() const { return m_emailFilter; }
    void setEmailFilter(const QString &emailFilter) { m_emailFilter = emailFilter; }

private:
    int m_profileId = 0;
    QString m_name;
    QString m_emailFilter;
};

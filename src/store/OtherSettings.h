/*
 * Keeps the clean-up choices of one account, linked to it by profileId, as independent values
 * without checks.
 */
#pragma once

#include "DbEntity.h"

// An account's clean-up settings for its server copies (table other_settings).
class OtherSettings : public DbEntity
{
public:
    OtherSettings();

    int profileId() const { return m_profileId; }
    void setProfileId(int profileId) { m_profileId = profileId; }
    bool deleteAfter() const { return m_deleteAfter; }
    void setDeleteAfter(bool deleteAfter) { m_deleteAfter = deleteAfter; }
    int deleteAfterDays() const { return m_deleteAfterDays; }
    void setDeleteAfterDays(int deleteAfterDays) { m_deleteAfterDays = deleteAfterDays; }
    bool deleteTrashed() const { return m_deleteTrashed; }
    void setDeleteTrashed(bool deleteTrashed) { m_deleteTrashed = deleteTrashed; }

private:
    int m_profileId = 0;
    bool m_deleteAfter = false;
    // Starts at 14 although m_deleteAfter starts false, so switching on the flag alone leaves 14
    // days in effect here.
    int m_deleteAfterDays = 14;
    bool m_deleteTrashed = false;
};

#pragma once

// The single row of app_settings. A default record holds 0, 0 and false; only a row
// read from the store carries the stored values (a new database stores 300, 300, 0).
class ApplicationSettings
{
public:
    ApplicationSettings();
    ApplicationSettings(int checkInboxTime, int checkOutboxTime, bool isRemoteContentAllowed);

    int checkInboxTime() const { return m_checkInboxTime; }
    void setCheckInboxTime(int checkInboxTime) { m_checkInboxTime = checkInboxTime; }
    int checkOutboxTime() const { return m_checkOutboxTime; }
    void setCheckOutboxTime(int checkOutboxTime) { m_checkOutboxTime = checkOutboxTime; }
    bool isRemoteContentAllowed() const { return m_isRemoteContentAllowed; }
    void setIsRemoteContentAllowed(bool isRemoteContentAllowed) { m_isRemoteContentAllowed = isRemoteContentAllowed; }

private:
    int m_checkInboxTime = 0;
    int m_checkOutboxTime = 0;
    bool m_isRemoteContentAllowed = false;
};

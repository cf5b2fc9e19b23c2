#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QRandomGenerator;

// Tells the registry, at most once a day, that this installation is in use:
// a random uuid of the installation, kept in the native per-user settings
// store ("ApplicationUUID", with "LastUpdated" the UTC time of the last
// successful report), goes out with a STAT_DEVICE request. The next report is
// planned for the next UTC day at a random minute between 00:00 and 00:59; a
// failed one is retried after 300000 ms. GUI thread only.
class UsageStatistics : public QObject
{
    Q_OBJECT

public:
    // What tests control; an empty or null member means the real one.
    struct Options
    {
        std::function<QDateTime()> clock; // the current time in UTC
        QRandomGenerator *random = nullptr; // draws the minute of the daily plan
        int retryIntervalMs = 300000;
    };

    // deviceType 0 reports "client", 1 "connect".
    UsageStatistics(const QString &application, int deviceType, QObject *parent = nullptr);
    UsageStatistics(const QString &application, int deviceType, const Options &options, QObject *parent = nullptr);
    ~UsageStatistics() override;

    QString uuid() const { return m_uuid; }
    // When the next daily report is planned (UTC); null until one is.
    QDateTime nextSend() const { return m_nextSend; }
    bool isTimerActive() const { return m_timer.isActive(); }
    int timerInterval() const { return m_timer.interval(); }

    static QString deviceTypeText(int deviceType);

public slots:
    void tryToSendUuid();
    void handleRegistryReply();

private:
    void init();
    void sendUuid();
    void planNextSending();
    QDateTime now() const;

    QString m_organisation;
    QString m_application;
    int m_deviceType;
    QString m_uuid;
    QDateTime m_nextSend;
    QTimer m_timer;
    Options m_options;
};

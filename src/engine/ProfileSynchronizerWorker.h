#pragma once

#include <QObject>
#include <QString>

class DbManager;
class QTimer;
class RegistryManager;

// Keeps the first and last names of the active accounts of the service in
// step with the registry: 5000 ms after it was made, then every 3600000 ms
// from start(), it asks the registry for each such account's names and
// stores and reports (ProfileUpdatedEvent) those that changed. Lives on its
// own thread, whose event loop carries the registry requests: create it
// there, call start(), delete it there.
class ProfileSynchronizerWorker : public QObject
{
    Q_OBJECT
public:
    static const int kFirstRunDelayMs = 5000;
    static const int kIntervalMs = 3600000;

    ProfileSynchronizerWorker();
    ~ProfileSynchronizerWorker() override;

    // For tests: the delay of the first run (from now) and the interval of
    // the later ones (from start()).
    void setFirstRunDelay(int ms);
    void setInterval(int ms) { m_interval = ms; }
    int firstRunDelay() const;
    int interval() const { return m_interval; }

public slots:
    void start();
    void stop();
    void onTimerEvent();
    void updateProfileName(const QString &firstName, const QString &lastName, const QString &email);

private:
    QTimer *m_timer;
    QTimer *m_firstRun;
    DbManager *m_db;
    RegistryManager *m_registry;
    int m_interval = kIntervalMs;
};

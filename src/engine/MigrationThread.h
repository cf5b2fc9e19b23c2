#pragma once

#include <QThread>

class MigrationWorker;

// Re-keys the store and the stored files after an application-password
// change, once, before anything else opens the store: run() makes the
// re-keying worker, lets it do the whole work, and ends. migrationStarted()
// and migrationFinished() come only when there was something to re-key.
class MigrationThread : public QThread
{
    Q_OBJECT
public:
    explicit MigrationThread(QObject *parent = nullptr);

signals:
    void migrationStarted();
    void migrationFinished();

protected:
    void run() override;

private:
    MigrationWorker *m_worker = nullptr;
};

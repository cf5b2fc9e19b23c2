#pragma once

#include <QThread>

// Re-keys the store and the stored files after an application-password
// change, once, before anything else opens the store: run() does the whole
// re-keying and ends. migrationStarted() and migrationFinished() come only
// when there was something to re-key.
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
};

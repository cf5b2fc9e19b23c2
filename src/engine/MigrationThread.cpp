#include "MigrationThread.h"

MigrationThread::MigrationThread(QObject *parent)
    : QThread(parent)
{
}

void MigrationThread::run() { }

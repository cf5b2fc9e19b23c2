#pragma once

#include "DbEntity.h"

#include <QString>

// A POP3 host offered by the mailbox import (table import_servers).
class ImportServer : public DbEntity
{
public:
    ImportServer();
    ImportServer(const QString &host);

    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }

private:
    QString m_host;
};

#pragma once

#include <QString>
#include <QStringList>

// The names of the files made in a folder while it is watched.
class CreatedFiles
{
public:
    explicit CreatedFiles(const QString &folder);
    ~CreatedFiles();
    CreatedFiles(const CreatedFiles &) = delete;
    CreatedFiles &operator=(const CreatedFiles &) = delete;

    bool isWatching() const { return m_fd >= 0; }
    QStringList names();

private:
    int m_fd = -1;
    QStringList m_names;
};

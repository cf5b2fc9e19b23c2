#pragma once

#include <QString>
#include <QStringList>

// The names of the files made in folders while they are watched (inotify):
// a file made and removed again while watched is counted too.
class CreatedFiles
{
public:
    explicit CreatedFiles(const QString &folder);
    explicit CreatedFiles(const QStringList &folders);
    ~CreatedFiles();
    CreatedFiles(const CreatedFiles &) = delete;
    CreatedFiles &operator=(const CreatedFiles &) = delete;

    bool isWatching() const { return m_fd >= 0; }
    // Every name so far.
    QStringList names();
    // Waits until `count` names were seen, at most `ms`; whether they were.
    bool waitForCount(int count, int ms);
    // Forgets the names seen so far (those made before the call).
    void clear();

private:
    // Reads what is queued; false when nothing was.
    bool readQueued();

    int m_fd = -1;
    QStringList m_names;
};

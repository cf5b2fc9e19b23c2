#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The server ids (UIDL) of an account's messages that a download run looks
// up, one per listed message. An account that kept its mail for years has
// hundreds of thousands of them: they lie as bytes in one buffer, with an
// open-addressed table of their places, rather than as a string and a hash
// node each (a third of the memory).
class ServerUidSet
{
public:
    ServerUidSet() = default;
    // The uids of a list (a test's, an archive's).
    ServerUidSet(const QStringList &uids); // NOLINT: a list is a set of uids here

    void insert(const QString &uid);
    bool contains(const QString &uid) const;
    int size() const { return int(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }
    // Every uid, in no particular order.
    QStringList values() const;

private:
    QByteArray bytesOf(int index) const;
    // The slot of `key`, or of the empty slot where it would go.
    size_t slotOf(const QByteArray &key, uint hash) const;
    void grow();

    QByteArray m_bytes; // the uids as UTF-8, one after another
    std::vector<quint32> m_ends; // the end of each uid in m_bytes
    std::vector<quint32> m_slots; // 1 + the uid's index, 0 for an empty slot
};

/*
 * Keeps a set of strings compactly: the UTF-8 bytes lie end to end in one buffer, a second array
 * marks where each ends, and a hash table refers to them by index. Both insert() and contains()
 * find their place through slotOf().
 */
#include "ServerUidSet.h"

#include <QHash>

#include <cstring>

ServerUidSet::ServerUidSet(const QStringList &uids)
{
    for (const QString &uid : uids)
        insert(uid);
}

QByteArray ServerUidSet::bytesOf(int index) const
{
    const quint32 begin = index == 0 ? 0 : m_ends[size_t(index) - 1];
    // Points into m_bytes without copying, so the result must not outlive the next insert. With
    // ends {3, 7}, index 1 is the 4 bytes from 3.
    return QByteArray::fromRawData(m_bytes.constData() + begin, int(m_ends[size_t(index)] - begin));
}

// Needs a table whose size is a power of two, for the mask, and at least one empty slot, or the
// search for an unknown key would not end.
size_t ServerUidSet::slotOf(const QByteArray &key, uint hash) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const quint32 slot = m_slots[at];
        if (slot == 0)
            return at;
        const QByteArray other = bytesOf(int(slot - 1));
        if (other.size() == key.size() && std::memcmp(other.constData(), key.constData(), size_t(key.size())) == 0)
            return at;
    }
}

bool ServerUidSet::contains(const QString &uid) const
{
    if (m_slots.empty())
        return false;
    const QByteArray key = uid.toUtf8();
    return m_slots[slotOf(key, qHash(key))] != 0;
}

void ServerUidSet::insert(const QString &uid)
{
    // Three quarters full at most, so that a look-up of an unknown uid
    // ends soon.
    if ((m_ends.size() + 1) * 4 > m_slots.size() * 3)
        grow();
    // The slot is looked up after any growth, since grow() moves entries: 64 slots take 48 uids,
    // and the next insert doubles the table.
    const QByteArray key = uid.toUtf8();
    const size_t at = slotOf(key, qHash(key));
    if (m_slots[at] != 0)
        return;
    m_bytes.append(key);
    m_ends.push_back(quint32(m_bytes.size()));
    m_slots[at] = quint32(m_ends.size());
}

void ServerUidSet::grow()
{
    std::vector<quint32> slots(m_slots.empty() ? 64 : m_slots.size() * 2, 0);
    m_slots.swap(slots);
    const size_t mask = m_slots.size() - 1;
    for (size_t index = 0; index < m_ends.size(); ++index) {
        size_t at = qHash(bytesOf(int(index))) & mask;
        // The stored uids are distinct, so a free slot is enough and no bytes are compared.
        while (m_slots[at] != 0)
            at = (at + 1) & mask;
        m_slots[at] = quint32(index + 1);
    }
}

QStringList ServerUidSet::values() const
{
    QStringList uids;
    uids.reserve(size());
    for (int index = 0; index < size(); ++index)
        uids.append(QString::fromUtf8(bytesOf(index)));
    return uids;
}

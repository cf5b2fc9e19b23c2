/*
 * Picks the LIKE patterns that match a text in two stages. addReference files each pattern under
 * its longest literal piece in a trie, build links the trie's nodes for falling back, and matches
 * walks a text through it once to collect candidates, which likeMatch then confirms. The trie may
 * report too many patterns but must not miss one, so both stages fold ASCII letters alike.
 */
#include "ReferenceMatcher_p.h"

#include <QVector>

#include <algorithm>
#include <queue>

namespace {

inline uint foldAscii(uint c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

inline ushort foldAscii(ushort c)
{
    return c >= 'A' && c <= 'Z' ? ushort(c + ('a' - 'A')) : c;
}

// SQLite's patternCompare for '%' and '_' without escape, on code points.
bool likeMatch(const uint *p, const uint *pEnd, const uint *s, const uint *sEnd)
{
    // With pattern "%b_" and text "abcbd", the "b" at position 1 fails because text is left over
    // after "_" takes "c"; the one at position 3 matches to the end.
    while (p != pEnd) {
        const uint c = *p++;
        if (c == '%') {
            // Runs of '%' and '_' after a '%': each '_' takes one character.
            while (p != pEnd && (*p == '%' || *p == '_')) {
                if (*p == '_') {
                    if (s == sEnd)
                        return false;
                    ++s;
                }
                ++p;
            }
            // A trailing '%' takes whatever remains, even nothing.
            if (p == pEnd)
                return true;
            // The loop above has passed all wildcards, so *p is a literal and only places with
            // that character need the recursive try.
            const uint next = foldAscii(*p);
            for (; s != sEnd; ++s) {
                if (foldAscii(*s) != next)
                    continue;
                if (likeMatch(p, pEnd, s, sEnd))
                    return true;
            }
            return false;
        }
        if (s == sEnd)
            return false;
        if (c != '_' && foldAscii(c) != foldAscii(*s))
            return false;
        ++s;
    }
    // Without a trailing '%' the pattern must use up the whole text.
    return s == sEnd;
}

} // namespace

bool ReferenceMatcher::like(const QString &pattern, const QString &text)
{
    // Code points, not UTF-16 units, so that '_' takes a character outside the basic plane as one.
    const QVector<uint> p = pattern.toUcs4();
    const QVector<uint> s = text.toUcs4();
    return likeMatch(p.constData(), p.constData() + p.size(), s.constData(), s.constData() + s.size());
}

int ReferenceMatcher::child(int node, ushort c) const
{
    for (const auto &edge : m_nodes[size_t(node)].next)
        if (edge.first == c)
            return edge.second;
    return -1;
}

int ReferenceMatcher::addReference(const QString &reference)
{
    const int index = m_patterns.size();
    m_patterns << QStringLiteral("%") + reference + QStringLiteral("%");

    // The longest piece without a wildcard must occur in every matching text.
    QString longest;
    QString piece;
    // The added '%' closes the last piece, so it is compared like the others. "ab_cde%f" gives
    // "ab", "cde" and "f", and "cde" is kept; on equal length the first stays.
    for (const QChar ch : reference + QLatin1Char('%')) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_')) {
            if (piece.size() > longest.size())
                longest = piece;
            piece.clear();
        } else {
            piece += ch;
        }
    }
    // A reference that is empty or only wildcards has nothing to search for, so it becomes a
    // candidate for each text.
    if (longest.isEmpty()) {
        m_alwaysCheck << index;
        return index;
    }
    int node = 0;
    for (const QChar ch : longest) {
        const ushort c = foldAscii(ch.unicode());
        int next = child(node, c);
        if (next < 0) {
            next = int(m_nodes.size());
            m_nodes.emplace_back();
            m_nodes[size_t(node)].next.append(qMakePair(c, next));
        }
        node = next;
    }
    // References with the same longest piece end at the same node; the new entry becomes the head
    // of a chain that leads to the older ones.
    m_outputs.push_back({ index, m_nodes[size_t(node)].output });
    m_nodes[size_t(node)].output = int(m_outputs.size()) - 1;
    return index;
}

void ReferenceMatcher::build()
{
    // Breadth first, because a node's links are derived from shallower nodes, which must be
    // finished before it.
    std::queue<int> queue;
    for (const auto &edge : m_nodes[0].next) {
        m_nodes[size_t(edge.second)].fail = 0;
        queue.push(edge.second);
    }
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop();
        for (const auto &edge : m_nodes[size_t(node)].next) {
            int fail = m_nodes[size_t(node)].fail;
            int target = child(fail, edge.first);
            // Tries ever shorter suffixes until one can be extended by this character or the root
            // is reached. With "abc" and "bc" stored, node "abc" falls back to "bc".
            while (target < 0 && fail != 0) {
                fail = m_nodes[size_t(fail)].fail;
                target = child(fail, edge.first);
            }
            Node &next = m_nodes[size_t(edge.second)];
            next.fail = target < 0 ? 0 : target;
            const Node &failNode = m_nodes[size_t(next.fail)];
            // Skips fallback nodes where no pattern ends, so matches visits only nodes with
            // output.
            next.dictionary = failNode.output >= 0 ? next.fail : failNode.dictionary;
            queue.push(edge.second);
        }
    }
}

QVector<int> ReferenceMatcher::matches(const QString &text) const
{
    QVector<int> candidates = m_alwaysCheck;
    int node = 0;
    for (const QChar ch : text) {
        const ushort c = foldAscii(ch.unicode());
        int next = child(node, c);
        while (next < 0 && node != 0) {
            node = m_nodes[size_t(node)].fail;
            next = child(node, c);
        }
        node = next < 0 ? 0 : next;
        // Reports the pieces ending at this character, the longest first: at the node "abc" also a
        // stored "bc".
        for (int hit = m_nodes[size_t(node)].output >= 0 ? node : m_nodes[size_t(node)].dictionary; hit >= 0;
             hit = m_nodes[size_t(hit)].dictionary)
            for (int o = m_nodes[size_t(hit)].output; o >= 0; o = m_outputs[size_t(o)].next)
                candidates << m_outputs[size_t(o)].pattern;
    }
    // A piece may occur several times in the text, so repeats are removed before the costlier full
    // match; sorting also gives the ascending result.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    QVector<int> result;
    for (int pattern : candidates)
        if (like(m_patterns.at(pattern), text))
            result << pattern;
    return result;
}

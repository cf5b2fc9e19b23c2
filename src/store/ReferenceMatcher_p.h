#pragma once

#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <vector>

// Finds which of many SQL LIKE patterns of the form '%' + reference + '%'
// match a text, with SQLite's LIKE rules (no escape character): '%' matches
// any run of characters, '_' exactly one character, ASCII letters compare
// without regard to case, every other character exactly.
//
// One pass over a text finds, with an Aho-Corasick automaton, the patterns
// whose longest literal piece occurs in it; only those are then matched in
// full. So a page of messages can look up its conversation members in one
// read of the account's References instead of one statement per message.
class ReferenceMatcher
{
public:
    // Adds the pattern '%' + reference + '%'; returns its index.
    int addReference(const QString &reference);
    // Call once after the last addReference.
    void build();
    // Indexes of the patterns that match the text, ascending, no repeats.
    QVector<int> matches(const QString &text) const;

    // SQLite's LIKE of pattern and text as described above.
    static bool like(const QString &pattern, const QString &text);

private:
    struct Node
    {
        QVarLengthArray<QPair<ushort, int>, 2> next;
        int fail = 0;
        int output = -1; // first entry in m_outputs of a pattern ending here
        int dictionary = -1; // nearest node on the failure chain with output
    };
    struct Output
    {
        int pattern;
        int next;
    };

    int child(int node, ushort c) const;

    QStringList m_patterns;
    QVector<int> m_alwaysCheck; // patterns without a literal piece
    std::vector<Node> m_nodes = std::vector<Node>(1);
    std::vector<Output> m_outputs;
};

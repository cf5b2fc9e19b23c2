/*
 * Parses JSON text by recursive descent into nested QVariants. JsonReader::parse() runs one Parser
 * over the text; parseValue() looks at the first character and hands over to the reader for that
 * kind, and parseObject() and parseArray() call parseValue() again for their members. All of them
 * share one cursor, which moves only forward. A false result from any reader is passed straight up
 * and ends the whole parse, so no reader restores the cursor or the depth on failure.
 */
#include "JsonReader.h"

#include <QLocale>
#include <QStringView>

namespace {

// Works on pointers into the caller's QString without copying it, so that string must outlive the
// parser and stay unchanged.
class Parser
{
public:
    explicit Parser(const QString &text)
        : m_p(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    bool parseValue(QVariant &out);

private:
    bool atEnd() const { return m_p >= m_end; }
    void skipBlanks()
    {
        while (m_p < m_end && isBlank(m_p->unicode()))
            ++m_p;
    }
    // Treating commas as blanks is what makes them optional: "[1,,2 3]" reads as 1, 2, 3, and a
    // trailing comma does no harm.
    void skipBlanksAndCommas()
    {
        while (m_p < m_end && (isBlank(m_p->unicode()) || m_p->unicode() == ','))
            ++m_p;
    }
    static bool isBlank(ushort c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNumberChar(ushort c)
    {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    }

    static int hexDigit(ushort c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool parseObject(QVariant &out);
    bool parseArray(QVariant &out);
    bool parseString(QString &out);
    void parseNumber(QVariant &out);
    bool parseWord(const char *word, int length);

    const QChar *m_p;
    const QChar *m_end;
    int m_depth = 0;
};

// Leaves the cursor just past the value it read. When it returns false, out may already have been
// set, as for a misspelt "true", and must not be used.
bool Parser::parseValue(QVariant &out)
{
    skipBlanks();
    if (atEnd())
        return false;
    const ushort c = m_p->unicode();
    switch (c) {
    case '{':
        return parseObject(out);
    case '[':
        return parseArray(out);
    case '"': {
        ++m_p;
        QString text;
        if (!parseString(text))
            return false;
        out = text;
        return true;
    }
    case 't':
        out = true;
        return parseWord("true", 4);
    case 'f':
        out = false;
        return parseWord("false", 5);
    case 'n':
        out = QVariant();
        return parseWord("null", 4);
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            parseNumber(out);
            return true;
        }
        return false;
    }
}

bool Parser::parseWord(const char *word, int length)
{
    // The length is checked first because the loop reads ahead of the cursor without testing for
    // the end.
    if (m_end - m_p < length)
        return false;
    for (int i = 0; i < length; ++i) {
        if (m_p[i].unicode() != ushort(word[i]))
            return false;
    }
    m_p += length;
    return true;
}

bool Parser::parseObject(QVariant &out)
{
    // Each level costs a round of recursion, so the limit bounds stack use. With maxDepth 64, the
    // 64th nested object or array is still read and the 65th fails; objects and arrays share the
    // count.
    if (++m_depth > JsonReader::maxDepth)
        return false;
    ++m_p; // "{"
    QVariantMap map;
    for (;;) {
        skipBlanksAndCommas();
        if (atEnd())
            return false;
        if (m_p->unicode() == '}') {
            ++m_p;
            break;
        }
        // The key's text starts after its first character, whatever it is.
        ++m_p;
        QString key;
        if (!parseString(key))
            return false;
        skipBlanks();
        if (atEnd() || m_p->unicode() != ':')
            return false;
        ++m_p;
        QVariant value;
        if (!parseValue(value))
            return false;
        // A repeated key replaces the earlier value, so {"a":1,"a":2} keeps 2.
        map.insert(key, value);
    }
    --m_depth;
    out = map;
    return true;
}

bool Parser::parseArray(QVariant &out)
{
    if (++m_depth > JsonReader::maxDepth)
        return false;
    ++m_p; // "["
    QVariantList list;
    for (;;) {
        skipBlanksAndCommas();
        if (atEnd())
            return false;
        if (m_p->unicode() == ']') {
            ++m_p;
            break;
        }
        QVariant value;
        if (!parseValue(value))
            return false;
        list.append(value);
    }
    --m_depth;
    out = list;
    return true;
}

// Reads up to the next unescaped double quote; m_p is past the opening one.
bool Parser::parseString(QString &out)
{
    const QChar *start = m_p;
    // Most strings can be taken in one piece: if the closing quote comes before any backslash, the
    // text is copied at once and the slower loop below is skipped.
    while (m_p < m_end && m_p->unicode() != '"' && m_p->unicode() != '\\')
        ++m_p;
    if (atEnd())
        return false;
    if (m_p->unicode() == '"') {
        out = QString(start, int(m_p - start));
        ++m_p;
        return true;
    }
    // Escapes: collect the rest piece by piece.
    out.reserve(int(m_p - start) + 16);
    out.append(start, int(m_p - start));
    while (m_p < m_end) {
        const ushort c = m_p->unicode();
        if (c == '"') {
            ++m_p;
            return true;
        }
        if (c != '\\') {
            out.append(*m_p++);
            continue;
        }
        ++m_p;
        if (atEnd())
            return false;
        const ushort e = m_p->unicode();
        ++m_p;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out.append(QChar(e));
            break;
        case 'b':
            out.append(QChar('\b'));
            break;
        case 'f':
            out.append(QChar('\f'));
            break;
        case 'n':
            out.append(QChar('\n'));
            break;
        case 'r':
            out.append(QChar('\r'));
            break;
        case 't':
            out.append(QChar('\t'));
            break;
        case 'u': {
            if (m_end - m_p < 4)
                return false;
            // Four characters that are not all hexadecimal digits give U+0000.
            ushort unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexDigit(m_p[i].unicode());
                if (digit < 0) {
                    unit = 0;
                    break;
                }
                // Builds the unit digit by digit: "00e9" goes 0, 0, 14, then 14 * 16 + 9 = 233. A
                // character outside the 16-bit range comes as two escapes, whose units land next
                // to each other in the QString as a surrogate pair.
                unit = ushort(unit * 16 + digit);
            }
            out.append(QChar(unit));
            m_p += 4;
            break;
        }
        default:
            break; // an unknown escape adds nothing
        }
    }
    // The text ended before the closing quote.
    return false;
}

void Parser::parseNumber(QVariant &out)
{
    const QChar *start = m_p;
    while (m_p < m_end && isNumberChar(m_p->unicode()))
        ++m_p;
    bool ok = false;
    // The C locale keeps the decimal point a dot whatever the user's settings are.
    const double value = QLocale::c().toDouble(QStringView(start, m_p - start), &ok);
    out = ok ? value : 0.0;
}

} // namespace

QVariant JsonReader::parse(const QString &json, bool &success)
{
    if (json.isNull()) {
        success = true;
        return QVariant();
    }
    Parser parser(json);
    QVariant value;
    success = parser.parseValue(value);
    return success ? value : QVariant();
}

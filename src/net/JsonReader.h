#pragma once

#include <QString>
#include <QVariant>

// A small, lenient JSON reader: objects become QVariantMap, arrays
// QVariantList, strings QString, numbers double, true/false bool and null an
// invalid QVariant. It reads one value from the start of the text and ignores
// what follows; commas inside objects and arrays are optional. Documents
// nested deeper than maxDepth fail.
class JsonReader
{
public:
    static constexpr int maxDepth = 64;

    // success tells whether a value was read; a null text gives an invalid
    // value with success, an empty one fails.
    static QVariant parse(const QString &json, bool &success);
};

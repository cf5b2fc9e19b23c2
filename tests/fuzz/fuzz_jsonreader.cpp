// Any text through the JSON reader, as UTF-8 and as raw UTF-16 (which
// reaches characters above U+00FF and lone surrogates).
#include "JsonReader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bool ok = false;
    JsonReader::parse(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)), ok);
    if (size >= 2) {
        std::vector<char16_t> units(size / 2);
        std::memcpy(units.data(), data, units.size() * 2);
        const QString wide = QString::fromUtf16(units.data(), int(units.size()));
        JsonReader::parse(wide, ok);
    }
    return 0;
}

// HtmlSanitizer on any HTML: what comes out never holds a script element,
// neither after one pass nor after a second one.

#include "FuzzEnv.h"
#include "HtmlSanitizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString out = HtmlSanitizer::sanitize(html);
    if (out.contains(QLatin1String("<script"), Qt::CaseInsensitive))
        std::abort();
    // Read again (the message pages sanitise stored HTML once more), it
    // stays free of scripts too.
    if (HtmlSanitizer::sanitize(out).contains(QLatin1String("<script"), Qt::CaseInsensitive))
        std::abort();
    HtmlSanitizer::sanitizeFragment(html);
    return 0;
}

// EncodedWords::decode on any header text, and the charset conversion it
// uses, with the first byte choosing how the rest is split.

#include "EncodedWords.h"
#include "FuzzEnv.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const QString decoded = EncodedWords::decode(input);
    // Decoding never invents text from nothing.
    if (input.isEmpty() && !decoded.isEmpty())
        std::abort();
    if (size > 1) {
        const int split = 1 + data[0] % int(size - 1);
        EncodedWords::toUnicode(input.mid(1, split - 1), input.mid(split));
    }
    return 0;
}

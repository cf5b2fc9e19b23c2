// MimeDecryptor with a fixed private key: the input is a received text (the
// seeds are messages encrypted for this key), read once whole and once in
// pieces whose size the first byte sets. Both readings must give the same
// text whenever neither failed.

#include "DecryptorCheck.h"
#include "FuzzEnv.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// A key of the fuzz target and of its replays only (1024 bits keep each key
// packet quick); its public half encrypted the seeds.
QByteArray privateKey;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv);
    QFile key(QStringLiteral(NMC_TEST_DATA_DIR "/fuzz-mimedecryptor.pem"));
    if (!key.open(QIODevice::ReadOnly))
        std::abort();
    privateKey = key.readAll();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    if (!FuzzChecks::decryptorReadsSameInPieces(input, privateKey))
        std::abort();
    return 0;
}

// A received message through the receiving worker's steps: the stored raw
// file, MimeManager's split (with a reader that holds no key) and
// MimeParser. Before that the header limiter runs with small limits, set by
// the first byte, so that every cut is reached: a second pass over its
// output must find nothing left to change. An exception that leaves our
// code (the MIME library's, say, past the guard around it) is a finding.

#include "FuzzEnv.h"
#include "HeaderLimiterCheck.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "PasswordHolder.h"
#include "Utils.h"

#include <QFile>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <mimetic/mimetic.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzEnv::setUp(argc, argv, true);
    PasswordHolder::instance()->setPassword(QByteArray());
    Utils::createProfileDataDir(1);
    // The font set-up behind the first HTML text keeps its memory for the
    // life of the process; done here, it is not taken for a leak of an input.
    QTextDocument document;
    document.setHtml(QStringLiteral("<p>warm-up</p>"));
    document.toPlainText();
    return 0;
}

static void receive(const QByteArray &input);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    try {
        receive(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "exception escaped: %s: %s\n", typeid(e).name(), e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "exception escaped of an unknown type\n");
        std::abort();
    }
    return 0;
}

static void receive(const QByteArray &input)
{
    const QByteArray text = input.mid(1);
    QByteArray limited;
    if (!FuzzChecks::limiterIsStable(input, &limited)) {
        std::fprintf(stderr, "the header limiter changed its own output\n");
        std::abort();
    }
    // The library over the small limits' output, for the sanitizers: a throw
    // is what the parser files as a message it cannot read.
    try {
        mimetic::MimeEntity entity;
        entity.load(limited.constData(), limited.constData() + limited.size());
    } catch (const std::exception &) {
    }

    const QString raw = Utils::profileDataDir(1) + QStringLiteral("fuzz");
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(text);
    file.close();

    MimeDecryptor decryptor;
    MimeManager manager;
    bool decrypted = false;
    const QString copy = manager.decryptFile(QStringLiteral("uid"), raw, &decryptor, &decrypted);
    MimeParser parser;
    parser.setAccountAddress(QStringLiteral("me@example.org"));
    parser.setProfileId(1);
    if (decrypted)
        parser.setDecryptedFilePath(copy);
    parser.setFilePath(raw);
    parser.setEncrypted(!decrypted);
    parser.setUuid(QStringLiteral("uid"));
    parser.parse();

    // Nothing of one input stays for the next.
    QFile::remove(raw);
    QFile::remove(raw + QStringLiteral("_dec"));
    QDir(Utils::filesDir()).removeRecursively();
}

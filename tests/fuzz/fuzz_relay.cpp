// Feeds fuzzer input to the relay link's reader and to a ready handler, split
// into chunks at points the fuzzer chooses (RelayFuzzHarness.h). Beyond what
// the sanitizers catch, a reader that reads chunked input differently from
// the whole, or holds more than a payload's worth, aborts.

#include "RelayFuzzHarness.h"
#include "core/NamedLogger.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_relay";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    LoggerRegistry::instance().root()->setLevel(int(LogLevel::NONE));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RelayFuzz::Input input;
    if (!RelayFuzz::decode(data, size, &input))
        return 0;
    if (!RelayFuzz::parserAgrees(input))
        std::abort();
    RelayFuzz::runHandler(input);
    return 0;
}

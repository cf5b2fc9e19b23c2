// A registry reply line through the reply parsers and, when it carries a
// DATA field, the HomeBridge description reader.
#include "HomeBridgeData.h"
#include "NamedLogger.h"
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    applyLogSetting("ROOT", "NONE");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QVariantMap fields = NorvaneMail::RegistryReplyParser::parse(RegistryRequest::HOMEBRIDGE_FIND, reply).toMap();
    NorvaneMail::RegistryReplyParser::parseKey(reply);
    const auto it = fields.constFind(QStringLiteral("DATA"));
    if (it != fields.constEnd()) {
        bool ok = false;
        const HomeBridgeData record = HomeBridgeData::fromJson(QString::fromUtf8(it.value().toByteArray()), &ok);
        (void)record.certificate().isNull();
    }
    return 0;
}

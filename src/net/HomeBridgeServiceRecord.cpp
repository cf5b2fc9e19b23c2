/*
 * Maps the service names of a record to type codes through a fixed table and compares service
 * records field by field.
 */
#include "HomeBridgeServiceRecord.h"

void HomeBridgeServiceRecord::setType(const QString &name)
{
    static const struct
    {
        const char *name;
        ServiceType type;
    } names[] = {
        { "pop3", Pop3 },
        { "smtp", Smtp },
        { "relay", Relay },
        { "webmail", WebMail },
        { "webserver", WebServer },
        { "microadmin", MicroAdmin },
    };
    // Reset first, so that a name outside the table ends as Unknown even if an earlier call had
    // set a type. "POP3" and "pop3" both give Pop3.
    type = Unknown;
    for (const auto &entry : names) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            type = entry.type;
            return;
        }
    }
}

bool HomeBridgeServiceRecord::operator==(const HomeBridgeServiceRecord &other) const
{
    return port == other.port && externalPort == other.externalPort && host == other.host && type == other.type
        && version == other.version;
}

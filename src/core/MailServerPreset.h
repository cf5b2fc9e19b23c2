#pragma once

#include <QHash>
#include <QString>

// The incoming (POP3) and outgoing (SMTP) servers proposed for a mail domain
// when an external account is configured automatically. Callers pair the
// ports with SSL/TLS from the first byte.
struct MailServerPreset
{
    QString pop3Host;
    int pop3Port = 0;
    QString smtpHost;
    int smtpPort = 0;
};

using MailServerPresets = QHash<QString, MailServerPreset>;

// The process-wide table, keyed by the mail domain (exact, case-sensitive);
// made empty on the first call and kept until the process ends.
MailServerPresets *mailServerPresets();

// The preset for a domain. An empty table is first filled with the built-in
// row; a domain not in the table gets "pop." + domain:995 and
// "smtp." + domain:465.
MailServerPreset mailServerPreset(MailServerPresets *presets, const QString &domain);

// Inserts (or overwrites) the built-in row. It is configuration: group
// "MailServerPreset" of config.cfg (domain, pop3_host, pop3_port, smtp_host,
// smtp_port) replaces any of its values; the defaults are a large public
// provider's servers.
void fillMailServerPresets(MailServerPresets *presets);

/*
 * Looks up mail servers for a domain in a shared table and falls back to guessed host names. The
 * table is created on demand, and the first lookup that finds it empty fills it with one row,
 * whose values come from the settings or from built-in defaults. The settings are read at that
 * moment, so later changes to them do not alter a filled table.
 */
#include "MailServerPreset.h"

#include "SettingsProvider.h"

#include <QAtomicPointer>
#include <QMutex>
#include <QMutexLocker>

namespace {

QAtomicPointer<MailServerPresets> s_presets;

QVariant presetValue(const QString &key, const QVariant &defaultValue)
{
    // There is no provider while no config folder is set; the built-in default then applies.
    const SettingsProvider *settings = SettingsProvider::instance();
    return settings ? settings->value(QStringLiteral("MailServerPreset"), key, defaultValue) : defaultValue;
}

} // namespace

MailServerPresets *mailServerPresets()
{
    MailServerPresets *presets = s_presets.loadAcquire();
    if (presets)
        return presets;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    // Another thread may have created the table while this one waited for the mutex.
    presets = s_presets.loadAcquire();
    if (!presets) {
        presets = new MailServerPresets;
        s_presets.storeRelease(presets);
    }
    return presets;
}

void fillMailServerPresets(MailServerPresets *presets)
{
    if (!presets)
        return;
    // A provider whose hosts are not the guessed "pop." / "smtp." + domain.
    const QString domain = presetValue(QStringLiteral("domain"), QStringLiteral("yahoo.com")).toString();
    MailServerPreset preset;
    preset.pop3Host = presetValue(QStringLiteral("pop3_host"), QStringLiteral("pop.mail.yahoo.com")).toString();
    preset.pop3Port = presetValue(QStringLiteral("pop3_port"), 995).toInt();
    preset.smtpHost = presetValue(QStringLiteral("smtp_host"), QStringLiteral("smtp.mail.yahoo.com")).toString();
    preset.smtpPort = presetValue(QStringLiteral("smtp_port"), 465).toInt();
    presets->insert(domain, preset);
}

MailServerPreset mailServerPreset(MailServerPresets *presets, const QString &domain)
{
    if (presets) {
        // Only an empty table is filled: a row inserted beforehand keeps the built-in one out.
        if (presets->isEmpty())
            fillMailServerPresets(presets);
        const auto it = presets->constFind(domain);
        if (it != presets->constEnd())
            return it.value();
    }
    MailServerPreset guess;
    guess.pop3Host = QStringLiteral("pop.") + domain;
    guess.pop3Port = 995;
    guess.smtpHost = QStringLiteral("smtp.") + domain;
    guess.smtpPort = 465;
    return guess;
}

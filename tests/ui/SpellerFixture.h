#pragma once

#include "Speller.h"

#include <QDir>
#include <QFile>
#include <QSettings>

inline void initShippedDictionaries()
{
    Q_INIT_RESOURCE(dictionaries);
}

// Puts the shipped dictionaries into the per-user dictionaries folder and
// points spellcheck.ini at a language, so that a new Speller loads it.
namespace SpellerFixture {

inline bool installShipped(const QString &folder, const QString &lang)
{
    initShippedDictionaries();
    QDir().mkpath(folder);
    for (const char *ext : { ".aff", ".dic" }) {
        const QString target = folder + QLatin1Char('/') + lang + QLatin1String(ext);
        if (!QFile::exists(target) && !QFile::copy(QStringLiteral(":/res/") + lang + QLatin1String(ext), target))
            return false;
    }
    return true;
}

inline void writeSettings(const QVariantMap &values)
{
    QSettings settings(Speller::settingsFilePath(), QSettings::IniFormat);
    settings.clear();
    settings.beginGroup(QStringLiteral("SpellCheck"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
}

// en_US in the dictionaries folder, checking on, no user words.
inline bool useEnglish()
{
    QFile::remove(Speller::userDictionaryFilePath());
    writeSettings({ { QStringLiteral("language"), QStringLiteral("en_US") } });
    return installShipped(Speller::dictionariesFolder(), QStringLiteral("en_US"));
}

} // namespace SpellerFixture

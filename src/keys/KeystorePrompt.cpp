/*
 * Default answers for prompts that keep nothing: an empty digest, nothing stored.
 */
#include "KeystorePrompt.h"

KeystorePrompt::~KeystorePrompt() = default;

QString KeystorePrompt::declinedServerKey(const QString &)
{
    return QString();
}

void KeystorePrompt::keepDeclinedServerKey(const QString &, const QString &) { }

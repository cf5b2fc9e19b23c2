/*
 * Passes the web view's spelling queries to the shared Speller and turns its word-by-word verdicts
 * into the one range the view expects. No state is kept here: whether checking is on, the loaded
 * dictionary and the suggestions come from Speller at each call. Speller::instance() can be null
 * late in shutdown, so its result is tested before use.
 */
#include "SpellCheck.h"

#include "Speller.h"

#include <QTextBoundaryFinder>

SpellCheck::SpellCheck() = default;

SpellCheck::~SpellCheck() = default;

bool SpellCheck::isContinousSpellCheckingEnabled() const
{
    const Speller *speller = Speller::instance();
    return speller && speller->isEnabled();
}

// Has no effect: the on/off state lives in Speller, whose toggleEnableSpellChecking() changes it.
void SpellCheck::toggleContinousSpellChecking() { }

void SpellCheck::learnWord(const QString &) { }

void SpellCheck::ignoreWordInSpellDocument(const QString &) { }

void SpellCheck::checkSpellingOfString(const QString &text, int *location, int *length)
{
    // Both results are set to "nothing found" before the speller is asked for, so an early return
    // reads as a text without mistakes.
    if (!location || !length)
        return;
    *location = -1;
    *length = 0;
    const Speller *speller = Speller::instance();
    if (!speller)
        return;

    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    int start = 0;
    bool inWord = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
    while (finder.toNextBoundary() >= 0) {
        const int boundary = finder.position();
        const QTextBoundaryFinder::BoundaryReasons reasons = finder.boundaryReasons();
        if ((reasons & QTextBoundaryFinder::EndOfItem) && inWord) {
            const QString word = text.mid(start, boundary - start);
            if (Speller::isCheckableWord(word)) {
                if (speller->isMisspelled(word)) {
                    // The first mistake fixes the start and later ones only stretch the length. If
                    // "helo" and "wrld" are unknown, "helo is wrld" gives 0 and 4, then 0 and 12,
                    // so the correct "is" lies inside the range.
                    if (*location == -1) {
                        *location = start;
                        *length = boundary - start;
                    } else {
                        *length = boundary - *location;
                    }
                }
                continue;
            }
            inWord = false;
        }
        if (reasons & QTextBoundaryFinder::StartOfItem) {
            start = boundary;
            inWord = true;
        }
    }
}

QString SpellCheck::autoCorrectSuggestionForMisspelledWord(const QString &)
{
    return QString();
}

void SpellCheck::guessesForWord(const QString &word, const QString &, QStringList &guesses)
{
    const Speller *speller = Speller::instance();
    guesses = speller ? speller->suggest(word) : QStringList();
}

bool SpellCheck::isGrammarCheckingEnabled()
{
    return true;
}

void SpellCheck::toggleGrammarChecking() { }

void SpellCheck::checkGrammarOfString(const QString &, QList<GrammarDetail> &, int *, int *) { }

// The meta-object code must be built without RTTI too (it holds the vtable).
#include "moc_SpellCheck.cpp"

#pragma once

#include <QWebKitPlatformPlugin>

// The web view's spell checker: answers from the process-wide Speller.
// This file is compiled without RTTI: the system's QtWebKit library exports
// no type information for QWebSpellChecker, so no dynamic_cast or typeid here.
class SpellCheck : public QWebSpellChecker
{
    Q_OBJECT
public:
    SpellCheck();
    ~SpellCheck() override;

    bool isContinousSpellCheckingEnabled() const override;
    void toggleContinousSpellChecking() override;
    void learnWord(const QString &word) override;
    void ignoreWordInSpellDocument(const QString &word) override;
    // One range from the start of the first misspelt word to the end of the
    // last one; location -1 and length 0 when every word is right.
    void checkSpellingOfString(const QString &text, int *location, int *length) override;
    QString autoCorrectSuggestionForMisspelledWord(const QString &word) override;
    void guessesForWord(const QString &word, const QString &context, QStringList &guesses) override;
    bool isGrammarCheckingEnabled() override;
    void toggleGrammarChecking() override;
    void checkGrammarOfString(const QString &text, QList<GrammarDetail> &details, int *location, int *length) override;
};

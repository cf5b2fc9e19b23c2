#pragma once

#include <QFile>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWebElement>

#include <memory>

class Hunspell;
class QMenu;
class QTextCodec;

// The spell checker of the HTML editor: the loaded Hunspell dictionary, the
// user's own word list and the settings in spellcheck.ini. One instance per
// process (instance()); the web view asks it through the SpellCheck plug-in
// and the editor's context menu through populateContextMenu() and
// appendSpellingActions().
class Speller : public QObject
{
    Q_OBJECT
public:
    struct Language
    {
        QString code; // the dictionary's base name, such as en_US
        QString name; // its display name, such as "English / UnitedStates"
        bool operator==(const Language &other) const { return name == other.name; }
    };

    // Reads the settings (and loads the dictionary when checking is on).
    // The program uses instance(); tests may make their own.
    Speller();
    ~Speller() override;

    // Null once the program's static objects are being destroyed.
    static Speller *instance();

    bool isEnabled() const { return enabled; }
    QString dictionaryPath() const { return m_dictionaryPath; }

    // Suggestion entries for the word at the caret inside element.
    void populateContextMenu(QMenu *menu, const QWebElement &element);
    // The on/off entry and, while checking is on, the "Languages" submenu.
    void appendSpellingActions(QMenu *menu);

    bool isMisspelled(const QString &word) const;
    static bool isCheckableWord(const QString &word);
    QStringList suggest(const QString &word) const;

    // Folders and files of the spell checker.
    static QString settingsFilePath();
    static QString dictionariesFolder();
    static QString defaultDictionaryPath();
    static QString userDictionaryFilePath();
    static QString displayName(const QString &code);

public slots:
    void populateLanguagesMenu();
    void toggleEnableSpellChecking();
    void addToDictionary();
    void replaceWord();
    void showSettings();
    void changeLanguage();

private:
    // reloadWords: the user's word list was rewritten, so the dictionary is
    // built again even when path and language stayed.
    void readSettings(bool reloadWords = false);
    void loadDictionary();
    QVector<Language> availableLanguages();
    void addWord(const QString &word);
    Language currentLanguage() const;
    // The languages menu's note on a language without a dictionary; empty when none is missing.
    QString missingLanguageText() const;
    QByteArray encode(const QString &word) const;

    QString m_dictionaryPath;
    QTextCodec *codec = nullptr;
    bool enabled = true;
    std::unique_ptr<Hunspell> hunspell;
    QFile userDictionary;
    QString language;
    QString languageName;
    QVector<Language> languages;
    QWebElement element;
    int wordStart = 0;
    int wordEnd = 0;

    // What the loaded dictionary was built from: a new readSettings() with the
    // same path, language and switch keeps it (WebKit asks per typed word).
    QString loadedPath;
    QString loadedLanguage;
    // The language asked for when it has no dictionary (then English is in
    // use when it has one); empty otherwise.
    QString missingLanguage;
};

Q_DECLARE_METATYPE(Speller::Language)

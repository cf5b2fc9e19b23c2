/*
 * Owns the Hunspell dictionary and the spelling settings, and builds the menu entries that use
 * them. readSettings() is the centre: the constructor, the language and on/off actions and the
 * settings dialog all lead to it, and it calls loadDictionary() when something relevant changed.
 * Words are converted to the dictionary's own encoding on the way in and suggestions back to
 * Unicode on the way out. populateContextMenu() remembers the element and the word's offsets, and
 * replaceWord() relies on them later, so the menu must be filled before a suggestion is chosen.
 */
#include "Speller.h"

#include "FileUtils.h"
#include "SpellCheckDialog.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <QTextCodec>
#include <QTextStream>
#include <QWebFrame>
#include <QWebPage>
#include <QtDebug>

#include <hunspell.hxx>

namespace {

// SpellCheckDialog::saveSettings() writes the group name out itself, so the two must be changed
// together or the chosen folder is no longer found.
const char settingsGroup[] = "SpellCheck";
const int maxSuggestionEntries = 5;
const char fallbackLanguage[] = "en_US";

// Replaces every match of pattern in text by replacement taken literally
// (QString::replace would read "\\1" in it as a back-reference).
QString replaceLiterally(const QString &text, const QRegularExpression &pattern, const QString &replacement)
{
    QString result;
    int last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(last, match.capturedStart() - last);
        result += replacement;
        last = match.capturedEnd();
    }
    // Adds the rest after the last match. For "a helo b" with "helo" replaced by "hello", the
    // match covers 2 to 6, so the parts are "a ", "hello" and " b". Without a match, last is still
    // 0 and the text comes back unchanged, which replaceWord() uses to tell untouched text apart.
    result += text.midRef(last);
    return result;
}

} // namespace

// Built on the first call of instance(), which therefore also reads the settings and may load a
// dictionary.
Q_GLOBAL_STATIC(Speller, spellerInstance)

Speller::Speller()
{
    qRegisterMetaType<Speller::Language>("Speller::Language");
    // The element of the last menu belongs to a page; let it go with the
    // application rather than at static destruction.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QObject::destroyed, this, [this] { element = QWebElement(); });
    readSettings();
}

Speller::~Speller() = default;

Speller *Speller::instance()
{
    // After the global object has been destroyed at exit this gives null instead of a dead object,
    // so callers have to test the result.
    return spellerInstance.isDestroyed() ? nullptr : spellerInstance();
}

QString Speller::settingsFilePath()
{
    return FileUtils::ownerOnlyFile(Utils::baseDir() + QStringLiteral("spellcheck.ini"));
}

QString Speller::dictionariesFolder()
{
    QString dir = Utils::dictionariesDir();
    dir.chop(1); // no trailing "/": files are named folder + "/" + name
    return dir;
}

QString Speller::defaultDictionaryPath()
{
    // A DICPATH that is set and not blank takes precedence over the application's own folder.
    QString path = QString::fromLocal8Bit(qgetenv("DICPATH")).trimmed();
    if (path.isEmpty())
        return dictionariesFolder();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString Speller::userDictionaryFilePath()
{
    return dictionariesFolder() + QStringLiteral("/userdictionary.txt");
}

QString Speller::displayName(const QString &code)
{
    // For example, "de_DE" becomes "German / Germany".
    const QLocale locale(code);
    QString name = QLocale::languageToString(locale.language());
    if (locale.country() != QLocale::AnyCountry)
        name += QStringLiteral(" / ") + QLocale::countryToString(locale.country());
    return name;
}

void Speller::readSettings(bool reloadWords)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(settingsGroup));
    m_dictionaryPath = settings.value(QStringLiteral("dictionaryPath"), defaultDictionaryPath()).toString();
    const QString wanted = settings.value(QStringLiteral("language"), QLocale::system().name()).toString();
    const bool wasEnabled = enabled;
    enabled = settings.value(QStringLiteral("enabled"), true).toBool();
    settings.endGroup();
    // The name has to be set before loadDictionary() reads the file or addToDictionary() appends
    // to it, so it is done ahead of the early returns.
    userDictionary.setFileName(userDictionaryFilePath());

    // The loaded dictionary stays, and so does the language in use (English
    // in place of a language without a dictionary).
    const bool unchanged = hunspell && loadedPath == m_dictionaryPath && loadedLanguage == wanted && wasEnabled;
    // Skipping the load saves parsing the dictionary again. wasEnabled is part of the test because
    // a read while checking is off overwrites language without loading anything; switching it on
    // again must go through loadDictionary() to bring the two back in step. reloadWords forces a
    // load when only the user's words differ.
    if (enabled && unchanged && !reloadWords)
        return;
    language = wanted;
    languageName = displayName(language);
    if (!enabled)
        return; // a dictionary already loaded stays loaded
    loadDictionary();
}

QString Speller::missingLanguageText() const
{
    if (missingLanguage.isEmpty())
        return QString();
    // A code QLocale doesn't know turns into the C locale, whose name would tell the user nothing,
    // so the raw code is shown instead.
    const QString missing
        = QLocale(missingLanguage).language() == QLocale::C ? missingLanguage : displayName(missingLanguage);
    if (hunspell)
        return tr("No dictionary for %1: checking with %2").arg(missing, languageName);
    return tr("No dictionary for %1: spelling is not checked").arg(missing);
}

void Speller::loadDictionary()
{
    // The old dictionary goes first, so each early return below leaves none loaded. isMisspelled()
    // then accepts every word and suggest() returns nothing.
    hunspell.reset();
    codec = nullptr;
    loadedPath.clear();
    loadedLanguage.clear();
    if (m_dictionaryPath.isEmpty()) {
        qWarning() << "SpellCheck: Cannot locate dictionary path!";
        return;
    }
    // Hunspell needs both the word list and the affix rules, so a language counts as present only
    // with the two files.
    const auto present = [](const QString &base) {
        return QFileInfo::exists(base + QStringLiteral(".dic")) && QFileInfo::exists(base + QStringLiteral(".aff"));
    };
    const QString wanted = language;
    QString base = m_dictionaryPath + QLatin1Char('/') + language;
    missingLanguage.clear();
    if (!present(base)) {
        qWarning() << "SpellCheck: Dictionaries for" << base << "doesn't exists!";
        missingLanguage = language;
        // A locale without a dictionary of its own is checked in English,
        // and the languages menu says so.
        const QString english = m_dictionaryPath + QLatin1Char('/') + QLatin1String(fallbackLanguage);
        // With no English to fall back on, hunspell stays null while missingLanguage is set, and
        // missingLanguageText() reports that spelling is not checked.
        if (language == QLatin1String(fallbackLanguage) || !present(english))
            return;
        qWarning() << "SpellCheck: checking with" << fallbackLanguage << "instead";
        language = QLatin1String(fallbackLanguage);
        languageName = displayName(language);
        base = english;
    }
    // The affix file comes first in Hunspell's constructor. The temporary byte arrays live until
    // the end of this statement, long enough for the pointers passed in.
    hunspell = std::make_unique<Hunspell>(QString(base + QStringLiteral(".aff")).toLocal8Bit().constData(),
        QString(base + QStringLiteral(".dic")).toLocal8Bit().constData());
    // An encoding Qt doesn't know gives a null codec. The dictionary then stays loaded, but
    // checking, suggesting and adding all stop at their codec test.
    codec = QTextCodec::codecForName(QByteArray::fromStdString(hunspell->get_dict_encoding()));
    loadedPath = m_dictionaryPath;
    // Records the language asked for, not the one loaded. If "de_AT" is missing and "en_US" is
    // used, this holds "de_AT", so the next readSettings() sees no change; storing "en_US" would
    // make each read load the dictionary again.
    loadedLanguage = wanted;

    // The user's words are added to the new Hunspell object after each load, since they were lost
    // with the old one.
    if (userDictionary.exists()) {
        if (!userDictionary.open(QIODevice::ReadOnly)) {
            qWarning() << "SpellCheck: Cannot open" << userDictionary.fileName() << "for reading!";
        } else {
            QTextStream stream(&userDictionary);
            stream.setCodec("UTF-8");
            QString word;
            while (!stream.atEnd()) {
                stream >> word;
                if (!word.isEmpty())
                    addWord(word);
            }
            userDictionary.close();
        }
    }
    qDebug() << "SpellCheck: Language =" << language
             << (codec ? QString::fromLatin1(codec->name()) : QStringLiteral("invalid text codec"));
}

QByteArray Speller::encode(const QString &word) const
{
    // The codec must not be null; the callers test it first.
    return codec->fromUnicode(word);
}

bool Speller::isCheckableWord(const QString &word)
{
    if (word.isEmpty())
        return false;
    if (word.size() == 1 && !word.at(0).isLetter())
        return false;
    // One character that is not a number is enough: "42" is skipped, while "3rd" is checked
    // because of its "r".
    for (const QChar c : word) {
        if (!c.isNumber())
            return true;
    }
    return false; // pure numbers are never checked
}

bool Speller::isMisspelled(const QString &word) const
{
    // Without a usable dictionary nothing is marked, rather than everything.
    if (!hunspell || !codec)
        return false;
    return !hunspell->spell(encode(word).toStdString());
}

QStringList Speller::suggest(const QString &word) const
{
    QStringList result;
    if (!hunspell || !codec)
        return result;
    const std::vector<std::string> list = hunspell->suggest(encode(word).toStdString());
    result.reserve(int(list.size()));
    for (const std::string &s : list)
        result << codec->toUnicode(s.data(), int(s.size()));
    return result;
}

void Speller::addWord(const QString &word)
{
    if (!hunspell || !codec || word.isEmpty())
        return;
    // Changes only the dictionary in memory; addToDictionary() is what also writes the word to the
    // file. Hunspell returns 0 on success.
    if (hunspell->add(encode(word).toStdString()) != 0)
        qWarning() << "SpellCheck: Error while adding" << word << "word!";
}

Speller::Language Speller::currentLanguage() const
{
    // This is the language in use, which after a fallback is English and not the one in the
    // settings.
    return Language { language, languageName };
}

void Speller::populateContextMenu(QMenu *menu, const QWebElement &target)
{
    qDebug() << "populateContextMenu";
    // Kept for replaceWord(), which runs later from the menu action and has no other way to know
    // the element.
    element = target;
    const QString text = element.toPlainText();
    const int pos
        = element.evaluateJavaScript(QStringLiteral("window.getSelection().getRangeAt(0).startOffset;")).toInt();

    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    // The script yields no number when there is no selection, which toInt() turns into 0, and the
    // bounds keep the offset inside the text. In "one helo" with offset 6, the finder goes back to
    // 4 and forward to 8, so the word is "helo".
    finder.setPosition(qBound(0, pos, text.size()));
    wordStart = qMax(0, finder.toPreviousBoundary());
    wordEnd = finder.toNextBoundary();
    if (wordEnd < 0)
        wordEnd = text.size();
    const QString word = text.mid(wordStart, wordEnd - wordStart).trimmed();

    if (!isCheckableWord(word) || !isMisspelled(word))
        return;
    const QStringList suggestions = suggest(word);
    const int n = qMin(int(suggestions.size()), maxSuggestionEntries);
    QFont bold = menu->font();
    bold.setBold(true);
    for (int i = 0; i < n; ++i) {
        QAction *action = menu->addAction(suggestions.at(i), this, &Speller::replaceWord);
        // replaceWord() takes the suggestion from the action's data, so the label is for display
        // only.
        action->setData(suggestions.at(i));
        action->setFont(bold);
    }
    if (n == 0)
        menu->addAction(tr("No suggestions"))->setEnabled(false);
    QAction *add = menu->addAction(tr("Add to dictionary"), this, &Speller::addToDictionary);
    add->setData(word);
    menu->addSeparator();
}

void Speller::appendSpellingActions(QMenu *menu)
{
    menu->addSeparator();
    QAction *toggle = menu->addAction(tr("Check &Spelling"), this, &Speller::toggleEnableSpellChecking);
    toggle->setCheckable(true);
    toggle->setChecked(enabled);
    if (enabled) {
        QMenu *languagesMenu = menu->addMenu(tr("Languages"));
        // The submenu is filled when it is about to open, so the dictionary folder isn't scanned
        // for each context menu.
        connect(languagesMenu, &QMenu::aboutToShow, this, &Speller::populateLanguagesMenu);
    }
    menu->addSeparator();
}

void Speller::populateLanguagesMenu()
{
    auto *menu = qobject_cast<QMenu *>(sender());
    // aboutToShow comes again whenever the same submenu reopens; the test for existing actions
    // keeps the entries from being added twice. The menu is found through sender(), so this works
    // only as a slot.
    if (!menu || !menu->actions().isEmpty())
        return;
    const QString missing = missingLanguageText();
    if (!missing.isEmpty()) {
        menu->addAction(missing)->setEnabled(false);
        menu->addSeparator();
    }
    const Language current = currentLanguage();
    const QVector<Language> found = availableLanguages();
    for (const Language &lang : found) {
        QAction *action = menu->addAction(lang.name, this, &Speller::changeLanguage);
        action->setCheckable(true);
        action->setChecked(lang == current);
        // The whole Language travels with the action, and changeLanguage() reads its code from
        // there.
        action->setData(QVariant::fromValue(lang));
    }
    if (found.isEmpty())
        menu->addAction(tr("No suggestions"))->setEnabled(false);
    menu->addSeparator();
    menu->addAction(tr("Settings"), this, &Speller::showSettings);
}

QVector<Speller::Language> Speller::availableLanguages()
{
    // An empty list is not taken as the answer, so the folder is scanned again until it yields a
    // language.
    if (!languages.isEmpty())
        return languages;
    const QFileInfoList files
        = QDir(m_dictionaryPath).entryInfoList({ QStringLiteral("*.dic") }, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        QString aff = file.filePath();
        aff.replace(QStringLiteral(".dic"), QStringLiteral(".aff"));
        if (!QFileInfo(aff).isFile())
            continue;
        // The code is the file name up to its first dot, "en_US" for "en_US.dic". Several files
        // can share that part, hence the test for duplicates.
        const QString code = file.fileName().section(QLatin1Char('.'), 0, 0);
        const Language lang { code, displayName(code) };
        if (!languages.contains(lang))
            languages << lang;
    }
    return languages;
}

void Speller::changeLanguage()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const Language lang = action->data().value<Language>();
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(settingsGroup));
    settings.setValue(QStringLiteral("language"), lang.code);
    settings.endGroup();
    // Writes the choice to disk before readSettings() opens the same file through its own
    // QSettings.
    settings.sync();
    readSettings();
}

void Speller::toggleEnableSpellChecking()
{
    {
        // The block ends the life of this QSettings, and so writes the value, before
        // readSettings() runs. The member enabled is left alone here because readSettings() needs
        // its old value to notice the switch.
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.beginGroup(QLatin1String(settingsGroup));
        settings.setValue(QStringLiteral("enabled"), !enabled);
        settings.endGroup();
    }
    readSettings();
}

void Speller::addToDictionary()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString word = action->data().toString();
    // The word counts as known at once, even if the file can't be opened; in that case it is lost
    // at the next load.
    addWord(word);
    if (!userDictionary.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qWarning() << "SpellCheck: Cannot open file" << userDictionary.fileName() << "for writing!";
        return;
    }
    userDictionary.write((word + QLatin1Char('\n')).toUtf8());
    userDictionary.close();
}

// Replaces every whole-word occurrence of the word under the caret by the
// chosen suggestion, in the element's text only: the word is matched
// literally, and tags and attribute values are never touched.
void Speller::replaceWord()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (element.isNull() || !action)
        return;
    const QString replacement = action->data().toString();
    // The offsets come from populateContextMenu() and fit only while the element's text is the
    // same as it was then.
    const QString word = element.toPlainText().mid(wordStart, wordEnd - wordStart);
    if (word.trimmed().isEmpty())
        return;
    // Word boundaries keep "helo" from matching inside "helot". The Unicode option makes letters
    // such as "ü" count as word characters; without it a word beginning with one would have no
    // boundary in front of it.
    const QRegularExpression pattern(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(word)),
        QRegularExpression::UseUnicodePropertiesOption);

    // Collects the content of the text nodes in document order. Each node is searched by itself,
    // so a word split over two nodes, for instance by bold type in its middle, is not matched.
    const QVariantList texts = element
                                   .evaluateJavaScript(QStringLiteral(
                                       "(function(e){var w=document.createTreeWalker(e,NodeFilter.SHOW_TEXT,null,"
                                       "false);var r=[];while(w.nextNode())r.push(w.currentNode.data);return r;})"
                                       "(this);"))
                                   .toList();
    QJsonArray changed;
    bool any = false;
    for (const QVariant &v : texts) {
        const QString before = v.toString();
        const QString text = replaceLiterally(before, pattern, replacement);
        if (text != before) {
            changed << text;
            any = true;
        } else {
            // The null holds the place of an unchanged node. The second script counts nodes in the
            // same order, so dropping an entry would shift later texts into the wrong nodes.
            changed << QJsonValue();
        }
    }
    if (any) {
        // JSON doubles as a script literal here: quotes and backslashes in the text are escaped
        // and stay inside their strings. If only the first of two nodes changed, the array looks
        // like ["hello there",null].
        const QString json = QString::fromUtf8(QJsonDocument(changed).toJson(QJsonDocument::Compact));
        element.evaluateJavaScript(QStringLiteral("(function(e,t){var w=document.createTreeWalker(e,NodeFilter."
                                                  "SHOW_TEXT,null,false);var i=0;while(w.nextNode()){if(t[i]!==null)"
                                                  "w.currentNode.data=t[i];++i;}})(this,%1);")
                                       .arg(json));
    }
    if (QWebFrame *frame = element.webFrame()) {
        if (QWebPage *page = frame->page())
            page->triggerAction(QWebPage::MoveToNextWord);
    }
}

void Speller::showSettings()
{
    SpellCheckDialog dialog(nullptr);
    // The dialog writes the files and this call reads them back. Changed words force a full load
    // even when folder and language are the same, because a removed word disappears only with a
    // newly built dictionary.
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted)
        readSettings(dialog.userWordsChanged());
}

/*
 * Runs Speller and SpellCheckDialog against real files: a settings file, dictionary folders and
 * the user's word list. Most tests act as a user would, filling a menu or finding a button and
 * triggering it, and then look at the speller, the page or the file. Whether something is kept is
 * shown by building a second Speller, which can know it only from disk. init() sets up the English
 * state again before each test and data row, so a test that needs other settings writes them
 * before it constructs its Speller.
 */
#include "SpellCheckDialog.h"
#include "Speller.h"
#include "SpellerFixture.h"
#include "TestEnv.h"
#include "UserPrompt.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

class tst_Speller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaultPath_data();
    void defaultPath();
    void checkableWords_data();
    void checkableWords();
    void contextMenu_data();
    void contextMenu();
    void addToDictionaryIsKeptForTheNextRun();
    void replaceChangesTheTextOnly_data();
    void replaceChangesTheTextOnly();
    void switchingOffIsKept();
    void languagesOfTheFolder();
    void changingTheLanguageLoadsIt();
    void missingDictionary_data();
    void missingDictionary();
    void dialogRewritesTheWordList_data();
    void dialogRewritesTheWordList();
    void dialogAddsWordsAndChangesThePath();

private:
    // A page holding html; the caret is put at offset in the text of the
    // element matched by selector, which is returned.
    QWebElement showWithCaret(const QString &html, const QString &selector, int offset);
    // Shared by the tests that need a caret. showWithCaret replaces its content on each call, and
    // the elements it returns belong to this view's page.
    QWebView view;
};

// Called before each test function and each data row. DICPATH belongs to the whole process, so a
// value set by one row of defaultPath would otherwise reach the Spellers of later tests.
void tst_Speller::init()
{
    qunsetenv("DICPATH");
    QVERIFY(SpellerFixture::useEnglish());
}

void tst_Speller::defaultPath_data()
{
    QTest::addColumn<QByteArray>("dicpath");
    QTest::addColumn<QString>("expected"); // "<dics>" stands for the dictionaries folder

    QTest::newRow("unset gives the dictionaries folder") << QByteArray() << "<dics>";
    QTest::newRow("blanks count as unset") << QByteArray("   ") << "<dics>";
    QTest::newRow("a path without a slash gets one") << QByteArray("/opt/dicts") << "/opt/dicts/";
    // The blanks around the path are dropped and the slash already there is not doubled.
    QTest::newRow("a path with a slash stays") << QByteArray(" /opt/dicts/ ") << "/opt/dicts/";
}

void tst_Speller::defaultPath()
{
    QFETCH(QByteArray, dicpath);
    QFETCH(QString, expected);
    // No dictionary path is given in the settings, so the speller has to take it from DICPATH or
    // fall back to its default.
    SpellerFixture::writeSettings({});
    // Only the first row holds a null array and leaves the variable unset. The row of blanks is
    // not null, so there the variable exists and has to be judged empty by the speller.
    if (!dicpath.isNull())
        qputenv("DICPATH", dicpath);
    Speller speller;
    if (expected == QLatin1String("<dics>"))
        expected = Speller::dictionariesFolder();
    QCOMPARE(speller.dictionaryPath(), expected);
    QVERIFY(speller.isEnabled());
    QVERIFY(Speller::dictionariesFolder().endsWith(QLatin1String("/NorvaneMailClient/dics")));
}

// Two questions are kept apart: whether a word is worth checking at all, and whether the
// dictionary rejects it. "x" and "3rd" are checked and accepted, while "12345" is not even looked
// up.
void tst_Speller::checkableWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("misspelt"); // with en_US

    QTest::newRow("digits only are never checked") << "12345" << false << false;
    QTest::newRow("a lone hyphen is never checked") << "-" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("a single letter is checked") << "x" << true << false;
    QTest::newRow("digits with a letter are checked") << "3rd" << true << false;
    QTest::newRow("a known word") << "receive" << true << false;
    QTest::newRow("a misspelt word") << "recieve" << true << true;
    QTest::newRow("a non-ASCII misspelt word") << QString::fromUtf8("naïvx") << true << true;
}

void tst_Speller::checkableWords()
{
    QFETCH(QString, word);
    QFETCH(bool, checkable);
    QFETCH(bool, misspelt);
    Speller speller;
    QCOMPARE(Speller::isCheckableWord(word), checkable);
    // Words that are not checkable are never passed to isMisspelled here, so the third column has
    // no effect in their rows.
    if (checkable)
        QCOMPARE(speller.isMisspelled(word), misspelt);
}

QWebElement tst_Speller::showWithCaret(const QString &html, const QString &selector, int offset)
{
    view.setHtml(QStringLiteral("<body contenteditable=true>%1</body>").arg(html));
    QWebElement element = view.page()->mainFrame()->findFirstElement(selector);
    element.evaluateJavaScript(QStringLiteral("var r=document.createRange();r.setStart(this.firstChild,%1);"
                                              "r.collapse(true);var s=window.getSelection();s.removeAllRanges();"
                                              "s.addRange(r);")
                                   .arg(offset));
    return element;
}

void tst_Speller::contextMenu_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("offered"); // suggestion entries at all
    QTest::addColumn<bool>("noSuggestions");

    QTest::newRow("misspelt word under the caret") << "I recieve mail" << 4 << true << false;
    // Still counts as offered: the menu is not empty but holds a disabled entry in place of the
    // suggestions.
    QTest::newRow("misspelt word without suggestions") << "I qxjzqwv mail" << 4 << true << true;
    QTest::newRow("correct word offers nothing") << "I receive mail" << 4 << false << false;
    QTest::newRow("a number offers nothing") << "I 12345 mail" << 4 << false << false;
}

// The expected order is suggestions first, then "Add to dictionary", then a separator. That makes
// three entries at least, because a word without suggestions still gets its one disabled line. For
// a correct word or a number the menu stays untouched.
void tst_Speller::contextMenu()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(bool, offered);
    QFETCH(bool, noSuggestions);
    Speller speller;
    const QWebElement element = showWithCaret(QStringLiteral("<p id=t>%1</p>").arg(text), QStringLiteral("#t"), caret);
    QMenu menu;
    speller.populateContextMenu(&menu, element);
    const QList<QAction *> actions = menu.actions();
    if (!offered) {
        QVERIFY(actions.isEmpty());
        return;
    }
    QVERIFY(actions.size() >= 3);
    QCOMPARE(actions.last()->isSeparator(), true);
    QAction *add = actions.at(actions.size() - 2);
    QCOMPARE(add->text(), QStringLiteral("Add to dictionary"));
    // The entry carries the word itself as data. Section 1 of the text split at blanks is the
    // second word, "recieve" in the first row.
    QCOMPARE(add->data().toString(), text.section(QLatin1Char(' '), 1, 1));
    const QList<QAction *> suggestions = actions.mid(0, actions.size() - 2);
    if (noSuggestions) {
        QCOMPARE(suggestions.size(), 1);
        QCOMPARE(suggestions.first()->text(), QStringLiteral("No suggestions"));
        QVERIFY(!suggestions.first()->isEnabled());
        return;
    }
    // The menu shows five suggestions at most, while suggest() itself may return more.
    QVERIFY(suggestions.size() <= 5);
    QVERIFY(speller.suggest(QStringLiteral("recieve")).contains(QStringLiteral("receive")));
    for (QAction *a : suggestions) {
        QVERIFY(a->font().bold());
        // The replacement is stored as data besides being shown as text. replaceChangesTheTextOnly
        // finds its entry through that data.
        QCOMPARE(a->data().toString(), a->text());
    }
}

void tst_Speller::addToDictionaryIsKeptForTheNextRun()
{
    Speller speller;
    QVERIFY(speller.isMisspelled(QStringLiteral("Norvanish")));
    // Offset 5 falls after "so No", inside the unknown word.
    const QWebElement element = showWithCaret(QStringLiteral("<p id=t>so Norvanish</p>"), QStringLiteral("#t"), 5);
    QMenu menu;
    speller.populateContextMenu(&menu, element);
    QAction *add = nullptr;
    for (QAction *a : menu.actions())
        add = a->text() == QLatin1String("Add to dictionary") ? a : add;
    QVERIFY(add);
    // Must work in three places: in the running speller, in the word list file, and in a Speller
    // made afterwards that reads the file.
    add->trigger();
    QVERIFY(!speller.isMisspelled(QStringLiteral("Norvanish")));

    QFile file(Speller::userDictionaryFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: one word to a line, with a newline after the last one too. The word
    // list must therefore be empty when the test starts.
    QCOMPARE(file.readAll(), QByteArray("Norvanish\n"));
    Speller next;
    QVERIFY(!next.isMisspelled(QStringLiteral("Norvanish")));
}

void tst_Speller::replaceChangesTheTextOnly_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // The caret is in the first "teh" only, yet both words of the text change while the title
    // attribute keeps its spelling. The expected html has quotes around the id because it is
    // compared with the page's serialised form, not with the input.
    QTest::newRow("attribute keeps the word, both text words change") << "<a id=t title=\"teh\">teh teh</a>"
                                                                      << "<a id=\"t\" title=\"teh\">the the</a>";
    // "tehran" begins with the replaced word, so a plain search and replace would turn it into
    // "theran".
    QTest::newRow("a longer word holding it stays") << "<span id=t>teh tehran</span>"
                                                    << "<span id=\"t\">the tehran</span>";
}

void tst_Speller::replaceChangesTheTextOnly()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    Speller speller;
    QWebElement element = showWithCaret(html, QStringLiteral("#t"), 1);
    QMenu menu;
    speller.populateContextMenu(&menu, element);
    QAction *the = nullptr;
    for (QAction *a : menu.actions())
        the = a->data().toString() == QLatin1String("the") ? a : the;
    QVERIFY2(the, "no suggestion \"the\" for \"teh\"");
    the->trigger();
    QCOMPARE(element.toOuterXml(), expected);
}

void tst_Speller::switchingOffIsKept()
{
    Speller speller;
    QMenu on;
    speller.appendSpellingActions(&on);
    QAction *toggle = nullptr;
    QMenu *languages = nullptr;
    // Picks out the switch by its text and the language list by its being a submenu, so the test
    // does not depend on their positions.
    for (QAction *a : on.actions()) {
        toggle = a->text() == QLatin1String("Check &Spelling") ? a : toggle;
        languages = a->menu() ? a->menu() : languages;
    }
    QVERIFY(toggle && toggle->isCheckable() && toggle->isChecked());
    QVERIFY(languages);
    QCOMPARE(languages->title(), QStringLiteral("Languages"));

    // Triggering a checkable action flips its mark, and the speller must both stop checking and
    // store the choice for the next one.
    toggle->trigger();
    QVERIFY(!speller.isEnabled());
    Speller next;
    QVERIFY(!next.isEnabled());
    QMenu off;
    next.appendSpellingActions(&off);
    for (QAction *a : off.actions()) {
        // While checking is off there is no language submenu in the menu.
        QVERIFY(!a->menu());
        if (a->text() == QLatin1String("Check &Spelling"))
            QVERIFY(!a->isChecked());
    }
}

// The folder holds four .dic files but only two languages may be listed: de_DE has no .aff file
// beside it, and en-US and en_US lead to the same display name, which appears once.
void tst_Speller::languagesOfTheFolder()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("langs"));
    QVERIFY(SpellerFixture::installShipped(folder, QStringLiteral("en_US")));
    QVERIFY(SpellerFixture::installShipped(folder, QStringLiteral("ru_RU")));
    QVERIFY(QFile::copy(folder + "/en_US.aff", folder + "/en-US.aff")); // the same display name
    QVERIFY(QFile::copy(folder + "/en_US.dic", folder + "/en-US.dic"));
    QVERIFY(QFile::copy(folder + "/en_US.dic", folder + "/de_DE.dic")); // no .aff beside it
    SpellerFixture::writeSettings(
        { { QStringLiteral("language"), QStringLiteral("ru_RU") }, { QStringLiteral("dictionaryPath"), folder } });
    Speller speller;
    QMenu menu;
    speller.appendSpellingActions(&menu);
    QMenu *languages = nullptr;
    for (QAction *a : menu.actions())
        languages = a->menu() ? a->menu() : languages;
    QVERIFY(languages);
    // The submenu is filled when it is about to be shown, so the signal is raised by name without
    // opening a window. The second call must not add the entries again.
    QMetaObject::invokeMethod(languages, "aboutToShow");
    QMetaObject::invokeMethod(languages, "aboutToShow"); // filled once

    QStringList texts;
    // Turns the menu into plain strings, with "-" for a separator and "*" after the checked
    // language, so order, names and mark are compared at once.
    for (QAction *a : languages->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
    QCOMPARE(texts,
        QStringList({ QStringLiteral("English / United States"), QStringLiteral("Russian / Russia*"), "-",
            QStringLiteral("Settings") }));
    // Of the two English files with the same display name, the entry stands for en-US. The code
    // travels in the action's data, as the text alone could not tell them apart.
    QCOMPARE(languages->actions().first()->data().value<Speller::Language>().code, QStringLiteral("en-US"));
}

// Russian is installed after the speller has been built with English, so its dictionary has to be
// loaded by the change itself.
void tst_Speller::changingTheLanguageLoadsIt()
{
    Speller speller;
    QVERIFY(SpellerFixture::installShipped(Speller::dictionariesFolder(), QStringLiteral("ru_RU")));
    QVERIFY(!speller.isMisspelled(QStringLiteral("hello")));
    QAction russian;
    // Stands in for a menu entry. The language is given only as the action's data, so
    // changeLanguage is reached through the action's signal and not by a direct call.
    russian.setData(QVariant::fromValue(Speller::Language { QStringLiteral("ru_RU"), QStringLiteral("Russian") }));
    connect(&russian, &QAction::triggered, &speller, &Speller::changeLanguage);
    russian.trigger();

    QSettings settings(Speller::settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("SpellCheck/language")).toString(), QStringLiteral("ru_RU"));
    // A correct and a misspelt Russian word are both needed: with no dictionary loaded the first
    // would pass as well, and with English still loaded the suggestion below could not be found.
    QVERIFY(!speller.isMisspelled(QString::fromUtf8("привет")));
    QVERIFY(speller.isMisspelled(QString::fromUtf8("првиет")));
    QVERIFY(speller.suggest(QString::fromUtf8("првиет")).contains(QString::fromUtf8("привет")));
}

// xx_XX is the chosen language in both rows. With English in the folder it takes over and carries
// the mark. Without it the menu still opens, with a notice and a disabled line where the languages
// would be.
void tst_Speller::missingDictionary_data()
{
    QTest::addColumn<bool>("englishThere");
    QTest::addColumn<QStringList>("menu");
    QTest::newRow("a language without a dictionary is checked in English, and the menu says so")
        << true
        << QStringList { "No dictionary for xx_XX: checking with English / United States (disabled)", "-",
               "English / United States*", "-", "Settings" };
    QTest::newRow("without English either nothing is checked, and the menu says so")
        << false
        << QStringList { "No dictionary for xx_XX: spelling is not checked (disabled)", "-",
               "No suggestions (disabled)", "-", "Settings" };
}

void tst_Speller::missingDictionary()
{
    QFETCH(bool, englishThere);
    QFETCH(QStringList, menu);
    const QString folder = TestEnv::freshDir(QStringLiteral("missing"));
    if (englishThere)
        QVERIFY(SpellerFixture::installShipped(folder, QStringLiteral("en_US")));
    SpellerFixture::writeSettings(
        { { QStringLiteral("language"), QStringLiteral("xx_XX") }, { QStringLiteral("dictionaryPath"), folder } });
    // Must be announced before the Speller is constructed, since the warnings come while it loads.
    // Qt Test also fails the test if an announced message does not arrive, so this checks that the
    // user of the log is told.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^SpellCheck: Dictionaries for .*xx_XX\" doesn't exists!$")));
    // This second warning is expected only when there is an English dictionary to fall back on.
    if (englishThere)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SpellCheck: checking with")));
    Speller speller;
    // Enabled means that the user's switch is on. It stays true even when no dictionary could be
    // loaded.
    QVERIFY(speller.isEnabled());
    // englishThere is also the expected answer: with the fallback the mistake is found, and
    // without a dictionary no word counts as misspelt.
    QCOMPARE(speller.isMisspelled(QStringLiteral("recieve")), englishThere);
    QCOMPARE(speller.suggest(QStringLiteral("recieve")).contains(QStringLiteral("receive")), englishThere);

    QMenu top;
    speller.appendSpellingActions(&top);
    QMenu *languages = nullptr;
    for (QAction *a : top.actions())
        languages = a->menu() ? a->menu() : languages;
    QVERIFY(languages);
    QMetaObject::invokeMethod(languages, "aboutToShow");
    QStringList texts;
    for (QAction *a : languages->actions()) {
        // Besides the check mark this records disabled entries, because the notice and "No
        // suggestions" must not be clickable.
        texts << (a->isSeparator() ? QStringLiteral("-")
                                   : a->text() + (a->isChecked() ? "*" : "") + (a->isEnabled() ? "" : " (disabled)"));
    }
    QCOMPARE(texts, menu);
    // The choice stays the user's: nothing was written over it.
    QSettings settings(Speller::settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("SpellCheck/language")).toString(), QStringLiteral("xx_XX"));
}

void tst_Speller::dialogRewritesTheWordList_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("removing a word and OK rewrites the file") << true << QByteArray("alpha\n");
    QTest::newRow("Cancel keeps the file") << false << QByteArray("alpha\nbeta\n");
}

void tst_Speller::dialogRewritesTheWordList()
{
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    QFile file(Speller::userDictionaryFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("alpha\nbeta\n");
    // Closing writes the words out before the dialog is built and reads them. The same QFile is
    // opened again for the result.
    file.close();

    SpellCheckDialog dialog;
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("userDictList"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("beta")); // last word first
    // The list is shown in reverse order, so row 0 is "beta", the second line of the file.
    // Removing it leaves "alpha".
    list->setCurrentRow(0);
    dialog.findChild<QPushButton *>(QStringLiteral("remove"))->click();
    // The change is already reported before a button is chosen. Only OK carries it into the file,
    // and Cancel leaves both words there.
    QVERIFY(dialog.userWordsChanged());
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    // The dialog is never run modally. Clicking its buttons directly is enough to take the accept
    // or reject path.
    box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

// Answers the dialog's folder chooser and word input.
class DialogPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &, const QString &) override { }
    void information(QWidget *, const QString &, const QString &) override { }
    bool question(QWidget *, const QString &, const QString &) override { return false; }
    // Returning true means that the input was confirmed, with the prepared word handed back
    // through text. The title and label are recorded together as "title|label".
    bool textInput(QWidget *, const QString &title, const QString &label, bool, QString *text) override
    {
        asked << title + "|" + label;
        *text = word;
        return true;
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &, QFileDialog::Options) override
    {
        asked << caption;
        return folder;
    }
    // Holds the questions in the order they were asked, so the test can compare both their wording
    // and their sequence.
    QStringList asked;
    QString word;
    QString folder;
};

void tst_Speller::dialogAddsWordsAndChangesThePath()
{
    // The old list is removed so that the file can be compared with exactly one word at the end.
    QFile::remove(Speller::userDictionaryFilePath());
    const QString folder = TestEnv::freshDir(QStringLiteral("chosen"));
    QVERIFY(SpellerFixture::installShipped(folder, QStringLiteral("en_US")));
    DialogPrompt prompt;
    // Dialogs ask through this object from here until install(nullptr) below. It lives on the
    // stack, so the hook is reset while it still exists. The word and folder only have to be set
    // before the buttons are clicked.
    UserPrompt::install(&prompt);
    prompt.word = QStringLiteral("Norvanish");
    prompt.folder = folder;
    {
        // The inner block destroys the dialog before the prompt is uninstalled. The word and the
        // path are entered in one session and stored by a single OK.
        SpellCheckDialog dialog;
        dialog.findChild<QPushButton *>(QStringLiteral("add"))->click();
        dialog.findChild<QPushButton *>(QStringLiteral("pathPushButton"))->click();
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("dictPath"))->text(), folder);
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    }
    UserPrompt::install(nullptr);
    QCOMPARE(prompt.asked,
        QStringList({ QStringLiteral("Add new word...|Add new word:"), QStringLiteral("Choose dictionary path...") }));
    QFile file(Speller::userDictionaryFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Norvanish\n"));
    // A new Speller shows that both results were stored: it takes the folder exactly as chosen,
    // accepts the added word, and still finds a real mistake with the dictionary from that folder.
    Speller speller;
    QCOMPARE(speller.dictionaryPath(), folder);
    QVERIFY(!speller.isMisspelled(QStringLiteral("Norvanish")));
    QVERIFY(speller.isMisspelled(QStringLiteral("recieve")));
}

QTEST_MAIN(tst_Speller)
#include "tst_speller.moc"

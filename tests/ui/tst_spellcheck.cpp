/*
 * Spelling is tested here from the inside outwards: SpellCheck is called directly, then the plugin
 * class that creates it, then a visible QWebView whose grabbed pixels must show red marks after
 * typing. The direct calls and the page all depend on the English dictionary that initTestCase
 * loads into the shared Speller::instance(). The last test switches that shared object off and on
 * again, so tests added after it rely on the second toggle having run.
 */
#include "QtWebKitPlugin.h"
#include "SpellCheck.h"
#include "Speller.h"
#include "SpellerFixture.h"

#include <QAction>
#include <QMenu>
#include <QPluginLoader>
#include <QWebFrame>
#include <QWebView>
#include <QtPlugin>
#include <QtTest>

// Puts the plugin into the program's static plugin table. Without it staticPluginIsRegistered
// would find no entry.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

class tst_SpellCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void misspeltRange_data();
    void misspeltRange();
    void nullOutputsAreLeftAlone();
    void guessesAreNotCut();
    void extensions_data();
    void extensions();
    void staticPluginIsRegistered();
    void typingIsCheckedThroughThePlugin();
    void switchedOffChecksNothing();

private:
    // Types text into an editable page and answers how many pixels of the
    // page are the misspelling marker's red.
    int redPixelsAfterTyping(const QString &text, const QString &screenshot = QString());
};

// Runs once before the other tests. If a check fails here, Qt Test runs none of them, so a missing
// dictionary shows up as one failure.
void tst_SpellCheck::initTestCase()
{
    QVERIFY(SpellerFixture::useEnglish());
    QVERIFY(Speller::instance()->isEnabled());
}

void tst_SpellCheck::misspeltRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("length");

    QTest::newRow("one misspelt word") << "This is teh end" << 8 << 3;
    // "Thsi" starts at 0 and "teh" covers 8 to 10, so the range ends at 11 and its length is 11 -
    // 0 = 11, with the correct "is" inside it.
    QTest::newRow("two apart: from the first to the end of the last") << "Thsi is teh end" << 0 << 11;
    QTest::newRow("none") << "This is the end" << -1 << 0;
    QTest::newRow("digits only") << "12345 678" << -1 << 0;
    QTest::newRow("empty") << "" << -1 << 0;
    QTest::newRow("punctuation around the word") << "(recieve)." << 1 << 7;
}

void tst_SpellCheck::misspeltRange()
{
    QFETCH(QString, text);
    QFETCH(int, location);
    QFETCH(int, length);
    SpellCheck check;
    // 99 is not an expected value in any row, so the rows without a mistake prove that -1 and 0
    // are really written.
    int loc = 99, len = 99;
    check.checkSpellingOfString(text, &loc, &len);
    QCOMPARE(loc, location);
    QCOMPARE(len, length);
}

// With one output null the other is not written either: "teh" would otherwise give location 0 or
// length 3 instead of the 99 kept here. The grammar check leaves its outputs alone even though
// both are given.
void tst_SpellCheck::nullOutputsAreLeftAlone()
{
    SpellCheck check;
    int value = 99;
    check.checkSpellingOfString(QStringLiteral("teh"), &value, nullptr);
    QCOMPARE(value, 99);
    check.checkSpellingOfString(QStringLiteral("teh"), nullptr, &value);
    QCOMPARE(value, 99);
    QList<QWebSpellChecker::GrammarDetail> details;
    check.checkGrammarOfString(QStringLiteral("teh"), details, &value, &value);
    QCOMPARE(value, 99);
    QVERIFY(details.isEmpty());
}

void tst_SpellCheck::guessesAreNotCut()
{
    SpellCheck check;
    // The old entry must be replaced, not added to: the comparison below with the speller's own
    // list fails if "stale" survives.
    QStringList guesses { QStringLiteral("stale") };
    check.guessesForWord(QStringLiteral("teh"), QString(), guesses);
    QCOMPARE(guesses, Speller::instance()->suggest(QStringLiteral("teh")));
    QVERIFY(guesses.size() > 5);
    QCOMPARE(check.autoCorrectSuggestionForMisspelledWord(QStringLiteral("teh")), QString());
}

void tst_SpellCheck::extensions_data()
{
    QTest::addColumn<int>("extension");
    QTest::addColumn<bool>("spellChecker");
    // Runs one past SpellChecker, so a value the plugin does not know is tried as well.
    for (int e = QWebKitPlatformPlugin::MultipleSelections; e <= QWebKitPlatformPlugin::SpellChecker + 1; ++e)
        QTest::addRow("extension %d", e) << e << (e == QWebKitPlatformPlugin::SpellChecker);
}

void tst_SpellCheck::extensions()
{
    QFETCH(int, extension);
    QFETCH(bool, spellChecker);
    QtWebKitPlugin plugin;
    const auto e = QWebKitPlatformPlugin::Extension(extension);
    QCOMPARE(plugin.supportsExtension(e), spellChecker);
    // The test owns what createExtension returns. For an unsupported extension that is null, which
    // the scoped pointer accepts.
    QScopedPointer<QObject> created(plugin.createExtension(e));
    QCOMPARE(bool(created), spellChecker);
    if (spellChecker)
        QCOMPARE(created->metaObject()->className(), "SpellCheck");
}

void tst_SpellCheck::staticPluginIsRegistered()
{
    bool found = false;
    for (const QStaticPlugin &plugin : QPluginLoader::staticPlugins()) {
        const QJsonObject meta = plugin.metaData();
        if (meta.value(QStringLiteral("className")).toString() != QLatin1String("QtWebKitPlugin"))
            continue;
        found = true;
        QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("org.qtwebkit.QtWebKit.QtWebKitPlugins"));
        QObject *instance = plugin.instance();
        QVERIFY(qobject_cast<QWebKitPlatformPlugin *>(instance));
        QCOMPARE(plugin.instance(), instance); // one instance
    }
    QVERIFY(found);
}

// Returns -1 when the window does not become active. That fails both kinds of caller, those
// expecting 0 and those expecting more than 0, so a page that got no keys cannot pass as one
// without mistakes.
int tst_SpellCheck::redPixelsAfterTyping(const QString &text, const QString &screenshot)
{
    QWebView view;
    view.resize(400, 120);
    view.setHtml(QStringLiteral("<body contenteditable=true style='font-size:20px'></body>"));
    view.show();
    view.activateWindow();
    view.setFocus();
    if (!QTest::qWaitForWindowActive(&view))
        return -1;
    view.page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.body.focus();"));
    QTest::keyClicks(&view, text);
    QTest::keyClick(&view, Qt::Key_Space); // the last word is checked once it is left
    QTest::qWait(50);
    const QImage image = view.grab().toImage();
    if (!screenshot.isEmpty()) {
        const QString dir = qEnvironmentVariable("NMC_BINARY_DIR", QDir::currentPath()) + "/artefacts/screenshots";
        QDir().mkpath(dir);
        image.save(dir + QLatin1Char('/') + screenshot);
    }
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pure red (255, 0, 0) counts. White fails on green and blue, black text fails on red,
            // and the margins let blended edges of the marker count too.
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                ++red;
        }
    }
    return red;
}

// The correct sentence goes first: its 0 shows that the page has no other red, so the pixels found
// for the second text come from the markers.
void tst_SpellCheck::typingIsCheckedThroughThePlugin()
{
    QVERIFY(Speller::instance()->isEnabled());
    QVERIFY(redPixelsAfterTyping(QStringLiteral("This is the end")) == 0);
    QVERIFY(redPixelsAfterTyping(QStringLiteral("Thsi is teh"), QStringLiteral("editor-spelling.png")) > 0);
}

void tst_SpellCheck::switchedOffChecksNothing()
{
    Speller *speller = Speller::instance();
    // Made before the switch is toggled, so the checks below show that an existing checker follows
    // the speller's current state.
    SpellCheck check;
    QVERIFY(check.isContinousSpellCheckingEnabled());
    speller->toggleEnableSpellChecking();
    QVERIFY(!speller->isEnabled());
    QVERIFY(!check.isContinousSpellCheckingEnabled());
    QCOMPARE(redPixelsAfterTyping(QStringLiteral("Thsi is teh")), 0);
    speller->toggleEnableSpellChecking();
    QVERIFY(check.isContinousSpellCheckingEnabled());
}

QTEST_MAIN(tst_SpellCheck)
#include "tst_spellcheck.moc"

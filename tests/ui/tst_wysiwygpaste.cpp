/*
 * Drives the editor through pastes and key presses and checks the page that results: its text, its
 * link targets and its picture sources. Each test builds its own EditorWindow, loads a page, puts
 * the caret at the end and only then pastes or types, so the result is known to stand behind
 * whatever was loaded. The data functions supply rows of input and expected outcome to the test of
 * the same name. The system clipboard is the one state shared between the tests, so a paste test
 * fills it itself just before pasting.
 */
#include "EditorFixture.h"
#include "TempFolders.h"

#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QToolButton>
#include <QtPlugin>

// A statically linked Qt plugin is registered only if the program names it, which this macro does.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

// Pastes into the editor and typed addresses.
class tst_WysiwygPaste : public QObject
{
    Q_OBJECT

private slots:
    void plainText_data();
    void plainText();
    void ctrlVIsPostProcessed();
    void pastedPicturesAreTheClipboardsData();
    void pictureDataStandsForOneLocalPictureOnly_data();
    void pictureDataStandsForOneLocalPictureOnly();
    void typedAddress_data();
    void typedAddress();

private:
    // WebKit may keep a space as a non-breaking one, for example at the end of a line. Turning
    // U+00A0 into a plain space lets the expected texts be written with ordinary spaces.
    static QString shown(const QWebElement &element)
    {
        return element.toPlainText().replace(QChar(0xa0), QLatin1Char(' '));
    }
    // Goes through the toolbar button, so the editor's own paste handling runs. The button is
    // found by its object name, which must match the one in the editor's form.
    void paste(EditorWindow &w) { w.editor.findChild<QToolButton *>(QStringLiteral("toolButtonPaste"))->click(); }
};

void tst_WysiwygPaste::plainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QStringList>("links"); // href of every link, in order

    QTest::newRow("two lines, one address linked")
        << "first line\nsee http://www.example.org/a"
        << "first line\nsee http://www.example.org/a" << QStringList { "http://www.example.org/a" };
    // The empty list covers the whole text: the second, free-standing address stays plain text as
    // well.
    QTest::newRow("an address already in href=\" is not linked again")
        << "<a href=\"http://x.org/a\">x</a> http://x.org/a"
        << "<a href=\"http://x.org/a\">x</a> http://x.org/a" << QStringList();
    QTest::newRow("HTML and script characters show literally") << "a < b & \"c\" \\"
                                                               << "a < b & \"c\" \\" << QStringList();
    QTest::newRow("a trailing quote and backslash") << "end'\"\\"
                                                    << "end'\"\\" << QStringList();
    QTest::newRow("entity-like text stays text") << "&lt;b&gt; <b>x</b>"
                                                 << "&lt;b&gt; <b>x</b>" << QStringList();
    // The full stop remains in the shown text but not in the href, which ends at "b=2". The href
    // is compared with a bare "&", as the parsed attribute gives it.
    QTest::newRow("address with a query and a full stop after it")
        << "go to https://x.org/p?a=1&b=2."
        << "go to https://x.org/p?a=1&b=2." << QStringList { "https://x.org/p?a=1&b=2" };
}

void tst_WysiwygPaste::plainText()
{
    QFETCH(QString, text);
    QFETCH(QString, shownText);
    QFETCH(QStringList, links);
    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.caretAtEnd();
    QApplication::clipboard()->setText(text);
    QSignalSpy changed(&w.editor, &WysiwygEditor::textChanged);
    paste(w);

    QCOMPARE(shown(w.body()), shownText);
    QStringList hrefs;
    for (const QWebElement &a : w.frame()->findAllElements(QStringLiteral("a"))) {
        hrefs << a.attribute(QStringLiteral("href"));
        // The link's text must read the same as its target, which catches an address escaped
        // differently in the two places, such as "&amp;" showing up in the text.
        QCOMPARE(a.toPlainText(), QUrl(a.attribute(QStringLiteral("href"))).toString());
    }
    QCOMPARE(hrefs, links);
    QVERIFY(w.frame()->title().isEmpty());

    w.editor.findChild<QToolButton *>(QStringLiteral("toolButtonUndo"))->click(); // one step takes it all back
    QCOMPARE(shown(w.body()), QString());
}

void tst_WysiwygPaste::ctrlVIsPostProcessed()
{
    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.caretAtEnd();
    QApplication::clipboard()->setText(QStringLiteral("see http://x.org/a"));
    QTest::keyClick(w.view(), Qt::Key_V, Qt::ControlModifier);
    // Polls while events are processed, because the link may appear only after the key event has
    // returned. The text is compared afterwards, when the link is known to exist.
    QTRY_VERIFY(!w.find(QStringLiteral("a")).isNull());
    QCOMPARE(shown(w.body()), QStringLiteral("see http://x.org/a"));
}

void tst_WysiwygPaste::pastedPicturesAreTheClipboardsData()
{
    // A picture file in the temporary folder, as a viewer's page names it.
    const QString source = QDir::tempPath() + QStringLiteral("/pasted.png");
    // The file on disk is red and the clipboard's picture blue, so a single pixel later tells
    // which of the two a copy was made from.
    QImage file(8, 8, QImage::Format_ARGB32);
    file.fill(Qt::red);
    QVERIFY(file.save(source));
    const QString sourceUrl = QUrl::fromLocalFile(source).toString();
    const QString inlineUrl = QUrl::fromLocalFile(inlineTempDirPath()).toString();
    QImage data(8, 8, QImage::Format_ARGB32);
    data.fill(Qt::blue);

    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<img id=outside src='file:///usr/share/pixmaps/none.png'>")));
    w.caretAtEnd();

    // Markup alone: its local source is not taken as the user's picture
    // (the composer treats it like a quoted one), and nothing is copied.
    const QStringList inlineBefore = QDir(inlineTempDirPath()).entryList(QDir::Files);
    // The clipboard takes ownership of the QMimeData, so it is not deleted here and the second
    // paste needs a new object.
    auto *markup = new QMimeData;
    markup->setHtml(QStringLiteral("<img src=\"%1\">").arg(sourceUrl));
    QApplication::clipboard()->setMimeData(markup);
    paste(w);
    // The outer parentheses keep the macro from splitting the braced list at its comma.
    // One-element lists further down do without them.
    QCOMPARE(w.editor.imageSources(), (QStringList { "file:///usr/share/pixmaps/none.png", sourceUrl }));
    QVERIFY(w.editor.insertedImageSources().isEmpty());
    QCOMPARE(QDir(inlineTempDirPath()).entryList(QDir::Files), inlineBefore);

    // Markup with the picture's data: the data is the user's picture. The
    // earlier paste and the picture outside stay as they are.
    auto *withData = new QMimeData;
    withData->setHtml(QStringLiteral("<p>again <img src=\"%1\"></p>").arg(sourceUrl));
    withData->setImageData(data);
    QApplication::clipboard()->setMimeData(withData);
    paste(w);
    const QStringList sources = w.editor.imageSources();
    QCOMPARE(sources.size(), 3);
    QCOMPARE(sources.first(), QStringLiteral("file:///usr/share/pixmaps/none.png"));
    QCOMPARE(sources.at(1), sourceUrl);
    const QString copy = sources.last();
    QVERIFY2(copy.startsWith(inlineUrl) && copy.endsWith(QLatin1String(".png")), qPrintable(copy));
    // PNG is lossless, so the colour can be compared exactly: blue shows that the clipboard's data
    // was written, not the red file the markup names.
    QCOMPARE(QImage(QUrl(copy).toLocalFile()).pixelColor(1, 1), QColor(Qt::blue));
    QCOMPARE(w.editor.insertedImageSources(), QStringList { copy });
}

void tst_WysiwygPaste::pictureDataStandsForOneLocalPictureOnly_data()
{
    // {a} and {b}: picture files of this machine; {data}: a picture in the markup itself.
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QStringList>("sources"); // after the paste; "copy": the clipboard's picture data
    QTest::newRow("the one local picture becomes the data") << "<p>see <img src=\"{a}\"></p>" << QStringList { "copy" };
    // What counts is the number of different local sources, not of img elements: two elements with
    // one source are still one picture.
    QTest::newRow("one local picture named twice: both become the data")
        << "<p>here <img src=\"{a}\"></p><p>and here <img src=\"{a}\"></p>" << QStringList { "copy", "copy" };
    QTest::newRow("beside a picture that is no file, the local one becomes the data")
        << "<img src=\"{data}\"><img src=\"{a}\">" << QStringList { "{data}", "copy" };
    QTest::newRow("two local pictures: the data is neither, both stay")
        << "<p>one <img src=\"{a}\"> two <img src=\"{b}\"></p>" << QStringList { "{a}", "{b}" };
}

// A program that renders a selection as one picture puts that rendering on
// the clipboard beside the selection's markup: it is the user's picture only
// where the markup names a single local picture.
void tst_WysiwygPaste::pictureDataStandsForOneLocalPictureOnly()
{
    QFETCH(QString, markup);
    QFETCH(QStringList, sources);
    QHash<QString, QString> names;
    for (const char *name : { "a", "b" }) {
        const QString path = QDir::tempPath() + QStringLiteral("/local-%1.png").arg(QLatin1String(name));
        QImage file(8, 8, QImage::Format_ARGB32);
        file.fill(Qt::red);
        // The files really exist, so a local picture that stays in place does so although it could
        // be read.
        QVERIFY(file.save(path));
        names.insert(QStringLiteral("{%1}").arg(QLatin1String(name)), QUrl::fromLocalFile(path).toString());
    }
    names.insert(QStringLiteral("{data}"),
        QStringLiteral("data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs="));
    // Markup and expectation get the same values, so "{a}" becomes the same file URL in both,
    // while "copy" has no placeholder and stays as a marker. The hash's order does not matter,
    // since no value brings in another key.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        markup.replace(it.key(), it.value());
        sources.replaceInStrings(it.key(), it.value());
    }
    QImage rendering(8, 8, QImage::Format_ARGB32);
    rendering.fill(Qt::blue);

    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.caretAtEnd();
    auto *pasted = new QMimeData;
    pasted->setHtml(markup);
    pasted->setImageData(rendering);
    QApplication::clipboard()->setMimeData(pasted);
    paste(w);

    QStringList shown; // every picture of the page, in order
    // Inside this function the local list hides the class's shown() helper.
    for (const QWebElement &image : w.frame()->findAllElements(QStringLiteral("img")))
        shown << image.attribute(QStringLiteral("src"));
    // Must come before the loop, which indexes both lists with one counter.
    QCOMPARE(shown.size(), sources.size());
    QString copy;
    for (int i = 0; i < shown.size(); ++i) {
        if (sources.at(i) != QLatin1String("copy")) {
            QCOMPARE(shown.at(i), sources.at(i));
            continue;
        }
        // The first place marked "copy" supplies the URL, whose name cannot be known beforehand;
        // later places must repeat it.
        if (copy.isEmpty())
            copy = shown.at(i);
        QCOMPARE(shown.at(i), copy); // one copy for every place of the picture
    }
    // No place was marked "copy", as in the row with two local pictures: the editor must then
    // report no inserted picture at all.
    if (copy.isEmpty()) {
        QVERIFY(w.editor.insertedImageSources().isEmpty());
        return;
    }
    QVERIFY2(copy.startsWith(QUrl::fromLocalFile(inlineTempDirPath()).toString()), qPrintable(copy));
    QCOMPARE(QImage(QUrl(copy).toLocalFile()).pixelColor(1, 1), QColor(Qt::blue));
    QCOMPARE(w.editor.insertedImageSources(), QStringList { copy });
}

void tst_WysiwygPaste::typedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    // Key and modifiers travel as int and are cast back to their Qt types in typedAddress().
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("link"); // text of the link; empty: none
    QTest::addColumn<QString>("shownText");

    QTest::newRow("Space after an address links it")
        << "see http://x.org/a" << int(Qt::Key_Space) << int(Qt::NoModifier) << "http://x.org/a"
        << "see http://x.org/a ";
    // The new block that Return opens shows up as two line breaks in the plain text.
    QTest::newRow("Return behaves as Space")
        << "http://x.org/a" << int(Qt::Key_Return) << int(Qt::NoModifier) << "http://x.org/a"
        << "http://x.org/a\n\n";
    QTest::newRow("brackets stay outside the link")
        << "(http://x.org)" << int(Qt::Key_Space) << int(Qt::NoModifier) << "http://x.org"
        << "(http://x.org) ";
    QTest::newRow("a host without a dot stays text")
        << "http://localhost" << int(Qt::Key_Space) << int(Qt::NoModifier) << ""
        << "http://localhost ";
    // The space is still typed, as the shown text has it; only the linking is left out.
    QTest::newRow("Shift+Space does nothing here")
        << "http://x.org/a" << int(Qt::Key_Space) << int(Qt::ShiftModifier) << ""
        << "http://x.org/a ";
}

void tst_WysiwygPaste::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, link);
    QFETCH(QString, shownText);
    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.caretAtEnd();
    QTest::keyClicks(w.view(), typed);
    // Sent apart from the text because it carries the row's modifiers. The checks follow without
    // waiting, unlike in ctrlVIsPostProcessed(), so the link must be in place once the key has
    // been handled.
    QTest::keyClick(w.view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    const QWebElement a = w.find(QStringLiteral("a"));
    // A missing link is mapped to an empty string, which matches the empty "link" column of rows
    // that expect none.
    QCOMPARE(a.isNull() ? QString() : a.toPlainText(), link);
    if (!link.isEmpty())
        QCOMPARE(a.attribute(QStringLiteral("href")), link);
    QCOMPARE(shown(w.body()), shownText); // the Space or Return lands behind the link
}

// Provides a main() with a QApplication, which the widgets and the clipboard need. The moc output
// is included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_WysiwygPaste)
#include "tst_wysiwygpaste.moc"

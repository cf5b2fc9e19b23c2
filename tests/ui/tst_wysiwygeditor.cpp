/*
 * Drives a real editor widget through its buttons, combo boxes, menus and key presses, and checks
 * the HTML that results. Each test that needs an editor builds its own EditorWindow, loads a page,
 * places a selection or caret by CSS selector, acts, and reads the page back. The window's prompt
 * answers dialogs from preset fields and records what was asked, so those fields must be set
 * before the click. The speller is prepared once for the whole run. Rows for URL conversion and
 * dictionary installation call their functions directly, without an editor.
 */
#include "EditorFixture.h"
#include "Speller.h"
#include "SpellerFixture.h"
#include "TestEnv.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QImage>
#include <QMenu>
#include <QToolButton>
#include <QtPlugin>

// Registers a statically linked plugin; Qt would not find it at run time without this line.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

// Records the URLs the editor asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public slots:
    // Has to be a slot, because QDesktopServices calls its handler by method name.
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

class tst_WysiwygEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatButtons_data();
    void formatButtons();
    void alignCenterUnchecksTheOthersAtOnce();
    void fontSize_data();
    void fontSize();
    void loadedSizeSevenStaysUntilASizeIsChosen();
    void textColourThroughThePrompt();
    void userInputToUrl_data();
    void userInputToUrl();
    void createLink_data();
    void createLink();
    void linkClickAsksFirst_data();
    void linkClickAsksFirst();
    void signatureBlock();
    void signatureKeepsApostropheAndLineBreak();
    void imageSourcesDistinctInOrder();
    void removeImageFromTheContextMenu_data();
    void removeImageFromTheContextMenu();
    void backtabIsReported();
    void doubleClickSelectsNoWord();
    void misspeltWordOffersSuggestions();
    void copyLinkPutsTheAddressOnTheClipboard();
    void insertImagesFromFiles();
    void dictionaries_data();
    void dictionaries();
    void screenshotOfAMisspeltWord();

private:
    // Sends a context-menu event at pos and runs check on the menu shown.
    void withContextMenu(EditorWindow &w, const QPoint &pos, const std::function<void(QMenu *)> &check);
    // Finds a toolbar button by object name; null if the editor has none of that name.
    QToolButton *button(EditorWindow &w, const char *name)
    {
        return w.editor.findChild<QToolButton *>(QLatin1String(name));
    }
};

// English is selected before the speller is asked for, as the misspelling tests expect English
// suggestions.
void tst_WysiwygEditor::initTestCase()
{
    QVERIFY(SpellerFixture::useEnglish());
    QVERIFY(Speller::instance());
}

// The away style must differ from what the button sets, or the button would rightly stay checked
// there. That is why the centre row moves to right-aligned text while the others use centred text.
void tst_WysiwygEditor::formatButtons_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("selector"); // what the command leaves in the page
    QTest::addColumn<QString>("awayStyle"); // of the text the caret moves to, where the state is off

    const QString centered = QStringLiteral("text-align: center");
    QTest::newRow("bold") << "toolButtonBold"
                          << "b" << centered;
    QTest::newRow("italic") << "toolButtonItalic"
                            << "i" << centered;
    QTest::newRow("underline") << "toolButtonUnderline"
                               << "u" << centered;
    QTest::newRow("align left") << "toolButtonAlignLeft"
                                << "[style*='text-align: left']" << centered;
    QTest::newRow("align center") << "toolButtonAlignCenter"
                                  << "[style*='text-align: center']"
                                  << "text-align: right";
    QTest::newRow("align right") << "toolButtonAlignRight"
                                 << "[style*='text-align: right']" << centered;
    QTest::newRow("justify") << "toolButtonAlignJustify"
                             << "[style*='text-align: justify']" << centered;
    QTest::newRow("bulleted list") << "toolButtonListBullet"
                                   << "ul li" << centered;
    QTest::newRow("numbered list") << "toolButtonListNumber"
                                   << "ol li" << centered;
}

// Tests both directions: a click must change the page, and the page must then set the button. The
// caret goes to the other paragraph first, so the checked state seen at the end was read from the
// page and is not left over from the click.
void tst_WysiwygEditor::formatButtons()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, selector);
    QFETCH(QString, awayStyle);
    EditorWindow w;
    // The text starts right-aligned (or centred for the right button), so
    // that every alignment command changes it.
    const QString start = buttonName == QLatin1String("toolButtonAlignRight") ? "center" : "right";
    QVERIFY(w.load(QStringLiteral("<div id=t style='text-align: %1'>hello world</div><div id=o style='%2'>other</div>")
                       .arg(start, awayStyle)));
    w.select(QStringLiteral("#t"));
    QToolButton *b = button(w, buttonName.toLatin1().constData());
    QVERIFY(b && b->isCheckable());
    QVERIFY(!b->isChecked());
    b->click();
    // The selector describes the markup the command should produce; on failure the page's HTML is
    // printed.
    QVERIFY2(!w.find(selector).isNull(), qPrintable(w.bodyHtml()));
    QVERIFY(w.bodyHtml().contains(QLatin1String("hello world")));

    w.caret(QStringLiteral("#o"), 1); // away: reads back unchecked
    QVERIFY(!b->isChecked());
    w.caret(selector, 2); // into the formatted text: checked
    QVERIFY(b->isChecked());
}

void tst_WysiwygEditor::alignCenterUnchecksTheOthersAtOnce()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<div id=t>hello</div>")));
    w.select(QStringLiteral("#t"));
    QWebPage *page = w.view()->page();
    page->blockSignals(true); // no read-back: only the click itself may uncheck
    // setChecked() does not emit clicked(), so this marks three buttons at once without running
    // their commands.
    for (const char *name : { "toolButtonAlignLeft", "toolButtonAlignRight", "toolButtonAlignJustify" })
        button(w, name)->setChecked(true);
    button(w, "toolButtonAlignCenter")->click();
    for (const char *name : { "toolButtonAlignLeft", "toolButtonAlignRight", "toolButtonAlignJustify" })
        QVERIFY2(!button(w, name)->isChecked(), name);
    page->blockSignals(false);
}

// Points become pixels at 96 to the inch, rounded: 8 * 96 / 72 = 10.67 gives 11, and 11 * 96 / 72
// = 14.67 gives 15.
void tst_WysiwygEditor::fontSize_data()
{
    QTest::addColumn<QString>("points");
    QTest::addColumn<int>("pixels");

    QTest::newRow("8 points") << "8" << 11;
    QTest::newRow("11 points") << "11" << 15;
    QTest::newRow("12 points") << "12" << 16;
    QTest::newRow("72 points") << "72" << 96;
}

// A chosen size must end up as a pixel style on the font element, with no size attribute left, and
// must be shown again as points when the caret returns to the text.
void tst_WysiwygEditor::fontSize()
{
    QFETCH(QString, points);
    QFETCH(int, pixels);
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<div id=t>sized text</div><div id=o>other</div>")));
    auto *box = w.editor.findChild<QComboBox *>(QStringLiteral("comboFontSize"));
    QCOMPARE(box->currentText(), QStringLiteral("11"));
    w.select(QStringLiteral("#t"));
    // Choosing a size is a change of the current entry; start from another.
    box->setCurrentIndex(box->findText(points == QLatin1String("14") ? "16" : "14"));
    // The first choice has already rewritten the text, so the selection is made anew before the
    // second.
    w.select(QStringLiteral("#t"));
    box->setCurrentIndex(box->findText(points));

    const QWebElement font = w.find(QStringLiteral("#t font"));
    QVERIFY2(!font.isNull(), qPrintable(w.bodyHtml()));
    QVERIFY(!font.hasAttribute(QStringLiteral("size")));
    QCOMPARE(font.attribute(QStringLiteral("style")), QStringLiteral("font-size: %1px;").arg(pixels));
    QCOMPARE(font.toPlainText(), QStringLiteral("sized text"));

    // Going away and back makes the box show what it reads from the page instead of what was last
    // chosen in it.
    w.caret(QStringLiteral("#o"), 1);
    w.caret(QStringLiteral("#t font"), 3);
    QCOMPARE(box->currentText(), points);
}

// Size 7 in loaded text must survive caret moves. Once a size is chosen, the attribute disappears
// from #f as well, although only #o is selected: the conversion covers the page and not just the
// selection.
void tst_WysiwygEditor::loadedSizeSevenStaysUntilASizeIsChosen()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<p>quoted <font id=f size=7>big</font></p><div id=o>other</div>")));
    w.caret(QStringLiteral("#f"), 1);
    w.caret(QStringLiteral("#o"), 1);
    QCOMPARE(w.find(QStringLiteral("#f")).attribute(QStringLiteral("size")), QStringLiteral("7"));

    auto *box = w.editor.findChild<QComboBox *>(QStringLiteral("comboFontSize"));
    w.select(QStringLiteral("#o"));
    box->setCurrentIndex(box->findText(QStringLiteral("12")));
    QVERIFY(!w.find(QStringLiteral("#f")).hasAttribute(QStringLiteral("size")));
}

// The prompt logs each question as kind, title and offered colour. The test cancels once, then
// chooses, then clicks again to see which colour is offered.
void tst_WysiwygEditor::textColourThroughThePrompt()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<div id=t>colour me</div>")));
    w.select(QStringLiteral("#t"));
    QToolButton *colour = button(w, "toolButtonColor");

    // A default QColor is invalid, which is how the dialog reports a cancel; no font element may
    // appear then.
    w.prompt.chosenColor = QColor(); // cancelled
    colour->click();
    QCOMPARE(w.prompt.asked.last(), QStringLiteral("color|Select Text Color|#000000"));
    QVERIFY(w.find(QStringLiteral("#t font")).isNull());

    w.prompt.chosenColor = QColor(0x12, 0xab, 0x34);
    colour->click();
    QCOMPARE(w.find(QStringLiteral("#t font")).attribute(QStringLiteral("color")), QStringLiteral("#12ab34"));
    QCOMPARE(colour->property("fontColor").value<QColor>(), QColor(0x12, 0xab, 0x34));
    // The middle pixel of the 16x16 icon shows that the button is repainted in the chosen colour.
    QCOMPARE(colour->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(0x12, 0xab, 0x34));
    // Another click offers the colour chosen last, no longer the initial black.
    colour->click();
    QCOMPARE(w.prompt.asked.last(), QStringLiteral("color|Select Text Color|#12ab34")); // offered first
}

// Opening the file for writing creates it, and it stays on disk after this function returns. It
// has to exist when the last row runs, because a path becomes a file URL only for an existing
// file.
void tst_WysiwygEditor::userInputToUrl_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const QString file = TestEnv::freshDir(QStringLiteral("links")) + QStringLiteral("/page.html");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    // The blanks around the address are there on purpose; the expected URL has none.
    QTest::newRow("host and path get http") << " www.example.org/a "
                                            << "http://www.example.org/a";
    QTest::newRow("first label ftp gets ftp") << "ftp.x.org/a"
                                              << "ftp://ftp.x.org/a";
    QTest::newRow("a scheme stays") << "mailto:a@b.c"
                                    << "mailto:a@b.c";
    QTest::newRow("https stays") << "https://x.org/?q=1"
                                 << "https://x.org/?q=1";
    QTest::newRow("an existing file gives a file URL") << file << QUrl::fromLocalFile(file).toString();
}

void tst_WysiwygEditor::userInputToUrl()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The :: reaches the free function; the plain name would be this test slot.
    QCOMPARE(::userInputToUrl(input).toString(), expected);
}

// In the last two rows the answer is written to end a quoted script string and then set the page
// title. The quote must arrive in the link as %22 and the backslash as %5C, so the rest stays part
// of the address.
void tst_WysiwygEditor::createLink_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("href"); // empty: no link

    QTest::newRow("bare host gets http") << "example.org" << true << "http://example.org";
    QTest::newRow("ftp host gets ftp") << "ftp.example.org" << true << "ftp://ftp.example.org";
    QTest::newRow("cancel does nothing") << "example.org" << false << "";
    QTest::newRow("empty answer does nothing") << "" << true << "";
    QTest::newRow("a double quote runs nothing")
        << "http://x.org/a\");document.title=(\"pwned" << true << "http://x.org/a%22);document.title=(%22pwned";
    QTest::newRow("a backslash and quote run nothing")
        << "http://x.org/\\\");document.title=(\"pwned" << true << "http://x.org/%5C%22);document.title=(%22pwned";
}

void tst_WysiwygEditor::createLink()
{
    QFETCH(QString, answer);
    QFETCH(bool, given);
    QFETCH(QString, href);
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<div id=t>link me</div>")));
    w.select(QStringLiteral("#t"));
    w.prompt.inputText = answer;
    w.prompt.inputGiven = given;
    button(w, "toolButtonHyperlink")->click();
    // value(0) gives an empty string when nothing was asked, so a missing prompt fails the
    // comparison instead of reading past the list.
    QCOMPARE(w.prompt.asked.value(0), QStringLiteral("input|Create link|Enter URL"));
    const QWebElement link = w.find(QStringLiteral("a"));
    QCOMPARE(link.attribute(QStringLiteral("href")), href);
    // The title would read "pwned" if part of the answer had run as script.
    QVERIFY(w.frame()->title() != QLatin1String("pwned"));
    // In each row the visible text stays the same, whether a link was made or not.
    QCOMPARE(w.body().toPlainText(), QStringLiteral("link me"));
}

void tst_WysiwygEditor::linkClickAsksFirst_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opened");
    QTest::newRow("Cancel opens nothing") << int(QMessageBox::Cancel) << false;
    QTest::newRow("Open opens it") << int(QMessageBox::Open) << true;
}

// The prompt's answer decides whether the address reaches the desktop. The http handler is
// replaced by the recorder, so no browser starts and the opened URLs can be counted.
void tst_WysiwygEditor::linkClickAsksFirst()
{
    QFETCH(int, button);
    QFETCH(bool, opened);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<a id=l href='http://example.org/x'>a link</a>")));
    w.prompt.button = QMessageBox::StandardButton(button);
    // Emitting the signal directly stands in for a click, so the test does not depend on where the
    // link is drawn.
    emit w.view()->linkClicked(QUrl(QStringLiteral("http://example.org/x")));
    QCOMPARE(w.prompt.asked, QStringList { QStringLiteral("box|Open link|Open http://example.org/x ?") });
    QCOMPARE(recorder.opened.size(), opened ? 1 : 0);
    // The handler refers to a local object, so it is taken off again at the end.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// An editor holds one signature of its own: inserting a second replaces the content of the block
// and adds no new one.
void tst_WysiwygEditor::signatureBlock()
{
    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.editor.insertSignature(QStringLiteral("<b>First</b>"));
    QCOMPARE(w.bodyHtml(), QStringLiteral("<br><div class=\"sig\">--<br><b>First</b></div><br>"));
    w.editor.insertSignature(QStringLiteral("Second"));
    QCOMPARE(w.bodyHtml(), QStringLiteral("<br><div class=\"sig\">--<br>Second</div><br>"));

    QVERIFY(w.load(QStringLiteral("text<div class=sig>--<br>one</div><div class=sig>--<br>two</div>")));
    // With two blocks present the last one is changed: "two" becomes "three", and "one" stays.
    w.editor.insertSignature(QStringLiteral("three"));
    QCOMPARE(
        w.bodyHtml(), QStringLiteral("text<div class=\"sig\">--<br>one</div><div class=\"sig\">--<br>three</div>"));
    // Removal works from the other end: the first block, "one", goes and "three" stays.
    w.editor.removeSignature();
    QCOMPARE(w.bodyHtml(), QStringLiteral("text<div class=\"sig\">--<br>three</div>"));
}

// The text holds characters that need escaping inside a script string: an apostrophe, a newline, a
// backslash, double quotes and the line separator U+2028. The newline reads back as a blank
// because HTML collapses white space; the one after "--" comes from the <br>.
void tst_WysiwygEditor::signatureKeepsApostropheAndLineBreak()
{
    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.editor.insertSignature(QStringLiteral("It's me\n\\ \"J\" \u2028"));
    QCOMPARE(w.find(QStringLiteral("div.sig")).toPlainText(), QStringLiteral("--\nIt's me \\ \"J\" \u2028"));
}

// Sources come back in order of first appearance. The second b.png is dropped, an image without
// src counts as an empty entry, and A.png stays beside a.png because case matters.
void tst_WysiwygEditor::imageSourcesDistinctInOrder()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<img src='b.png'><img src='a.png'><img src='b.png'><img><img src='A.png'>")));
    QCOMPARE(w.editor.imageSources(),
        QStringList({ QStringLiteral("b.png"), QStringLiteral("a.png"), QString(), QStringLiteral("A.png") }));
}

// The menu blocks in its own event loop while sendEvent() is still running. The timer is therefore
// started first, fires inside that loop, hands the menu to the check and closes it, which lets
// sendEvent() return. If no menu appears, seen stays false and the test fails.
void tst_WysiwygEditor::withContextMenu(EditorWindow &w, const QPoint &pos, const std::function<void(QMenu *)> &check)
{
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu) {
            seen = true;
            check(menu);
            menu->close();
        }
    });
    // The event carries the position twice, in the view's coordinates and in the screen's.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, w.view()->mapToGlobal(pos));
    QApplication::sendEvent(w.view(), &event);
    QVERIFY(seen);
}

void tst_WysiwygEditor::removeImageFromTheContextMenu_data()
{
    QTest::addColumn<int>("scroll");
    QTest::newRow("top of the page") << 0;
    QTest::newRow("scrolled") << 600;
}

// The first block is 50 pixels taller than the scroll distance, so the text lies near the top of
// the view in both rows: with 600 it starts about 650 down the page, 50 down the view. The 2000
// pixel block at the end makes the page long enough to scroll that far.
void tst_WysiwygEditor::removeImageFromTheContextMenu()
{
    QFETCH(int, scroll);
    EditorWindow w;
    QVERIFY(
        w.load(QStringLiteral("<div style='height:%1px'>top</div><p id=t>some text</p>"
                              "<img id=a width=60 height=40 style='display:block'>"
                              "<img id=b width=60 height=40 style='display:block'><div style='height:2000px'></div>")
                   .arg(scroll + 50)));
    w.frame()->setScrollPosition(QPoint(0, scroll));
    // Makes sure that the page really scrolled; otherwise the positions below would be wrong.
    QCOMPARE(w.frame()->scrollPosition().y(), scroll);
    // Element geometry is in page coordinates and the event needs view coordinates, so the scroll
    // distance is subtracted.
    const QPoint textPos = w.find(QStringLiteral("#t")).geometry().topLeft() - QPoint(0, scroll) + QPoint(5, 5);
    QAction *remove = nullptr;
    withContextMenu(w, textPos, [&](QMenu *menu) {
        for (QAction *a : menu->actions())
            QVERIFY(a->text() != QLatin1String("Remove Image"));
    });

    const QPoint imagePos = w.find(QStringLiteral("#b")).geometry().center() - QPoint(0, scroll);
    withContextMenu(w, imagePos, [&](QMenu *menu) {
        QCOMPARE(menu->pos(), w.view()->mapToGlobal(imagePos));
        for (QAction *a : menu->actions())
            remove = a->text() == QLatin1String("Remove Image") ? a : remove;
        if (remove)
            remove->trigger();
    });
    // The pointer is only tested here and not followed, since the menu and its actions may be gone
    // by now.
    QVERIFY(remove);
    // Polled, so the removal may also finish after the menu has closed.
    QTRY_VERIFY(w.find(QStringLiteral("#b")).isNull());
    // The neighbouring image and the text must survive, which shows that the image under the mouse
    // was the one removed.
    QVERIFY(!w.find(QStringLiteral("#a")).isNull());
    QVERIFY(!w.find(QStringLiteral("#t")).isNull());
}

// Shift+Tab arrives in Qt as Key_Backtab with Shift held. It must be reported once and leave the
// text alone.
void tst_WysiwygEditor::backtabIsReported()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<div id=t>text</div>")));
    w.caretAtEnd();
    QSignalSpy backtab(&w.editor, &WysiwygEditor::backtabPressed);
    QTest::keyClick(w.view(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(backtab.size(), 1);
    QCOMPARE(w.bodyHtml(), QStringLiteral("<div id=\"t\">text</div>"));
}

// WebKit normally selects the word under a double click; in this editor the selection has to stay
// empty.
void tst_WysiwygEditor::doubleClickSelectsNoWord()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<p id=t>double click here</p>")));
    w.caret(QStringLiteral("#t"), 1);
    QTest::mouseDClick(w.view(), Qt::LeftButton, Qt::NoModifier, w.find(QStringLiteral("#t")).geometry().center());
    QCOMPARE(w.view()->selectedText(), QString());
}

// Offset 4 lies inside "recieve", which covers characters 2 to 8, while the menu is requested at
// the paragraph's left edge, by the "I". The suggestion expected is the one for the word at the
// caret.
void tst_WysiwygEditor::misspeltWordOffersSuggestions()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<p id=t>I recieve mail</p>")));
    w.caret(QStringLiteral("#t"), 4);
    QStringList texts;
    withContextMenu(w, w.find(QStringLiteral("#t")).geometry().topLeft() + QPoint(2, 2), [&](QMenu *menu) {
        for (QAction *a : menu->actions())
            texts << a->text();
    });
    QVERIFY2(texts.contains(QStringLiteral("receive")), qPrintable(texts.join('|')));
    QVERIFY(texts.contains(QStringLiteral("Add to dictionary")));
    // text() includes the & that marks the shortcut letter, so the comparison needs it too.
    QVERIFY(texts.contains(QStringLiteral("Check &Spelling")));
    QVERIFY(texts.contains(QStringLiteral("Languages")));
}

// The page's copy action works on the link found by the context-menu event, so it is triggered
// while the menu is open. The clipboard is cleared first so that older text cannot satisfy the
// check.
void tst_WysiwygEditor::copyLinkPutsTheAddressOnTheClipboard()
{
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<p><a id=l href='http://example.org/copied'>a link</a></p>")));
    QApplication::clipboard()->clear();
    const QPoint pos = w.find(QStringLiteral("#l")).geometry().center();
    QAction *copy = w.view()->page()->action(QWebPage::CopyLinkToClipboard);
    withContextMenu(w, pos, [&](QMenu *) { copy->trigger(); });
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://example.org/copied"));
}

void tst_WysiwygEditor::insertImagesFromFiles()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("pictures"));
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(folder + "/one.png"));
    QVERIFY(image.save(folder + "/two.png"));
    EditorWindow w;
    QVERIFY(w.load(QStringLiteral("<p id=t>text</p>")));
    w.caretAtEnd();

    // An empty list is what a cancelled file dialog returns; no image may be inserted.
    w.prompt.files = QStringList();
    button(w, "toolButtonImage")->click();
    QVERIFY(w.editor.imageSources().isEmpty());

    // gone.png was never written. It has to be skipped without stopping the files after it, and
    // the order of the others is kept.
    w.prompt.files = QStringList { folder + "/one.png", folder + "/gone.png", folder + "/two.png" };
    button(w, "toolButtonImage")->click();
    QCOMPARE(w.prompt.asked.last(), QStringLiteral("files|Open image(s)..."));
    QCOMPARE(w.editor.imageSources(),
        QStringList({ QUrl::fromLocalFile(folder + "/one.png").toString(),
            QUrl::fromLocalFile(folder + "/two.png").toString() }));
}

// A null array means that no files are installed, so the later isNull() test tells that row apart
// from the others. The sizes decide the rest: a .dic of the shipped size is kept even though its
// content is different.
void tst_WysiwygEditor::dictionaries_data()
{
    QTest::addColumn<QByteArray>("installedAff"); // null: missing
    QTest::addColumn<bool>("sameSizeDic");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("missing .aff: both copied") << QByteArray() << false << true;
    QTest::newRow(".dic of another size: both replaced") << QByteArray("mine") << false << true;
    QTest::newRow(".dic of the shipped size: kept") << QByteArray("mine") << true << false;
}

// Sets up a folder in one of three states, installs, and compares the result byte by byte with the
// shipped files.
void tst_WysiwygEditor::dictionaries()
{
    QFETCH(QByteArray, installedAff);
    QFETCH(bool, sameSizeDic);
    QFETCH(bool, replaced);
    // Called before the first ":/res" path is used, so that the shipped files can be found.
    initShippedDictionaries();
    // The trailing slash is needed, because the file names are simply appended to this string.
    const QString folder = TestEnv::freshDir(QStringLiteral("dics")) + QLatin1Char('/');
    QFile shippedDic(QStringLiteral(":/res/en_US.dic"));
    const qint64 shippedSize = shippedDic.size();
    // The files are local to this block and so are closed, with their content on disk, before
    // installation looks at their sizes.
    if (!installedAff.isNull()) {
        QFile aff(folder + "en_US.aff");
        QVERIFY(aff.open(QIODevice::WriteOnly));
        aff.write(installedAff);
        QFile dic(folder + "en_US.dic");
        QVERIFY(dic.open(QIODevice::WriteOnly));
        dic.write(QByteArray(sameSizeDic ? shippedSize : 10, 'x'));
    }
    WysiwygEditor::installDictionaries(folder);

    QFile aff(folder + "en_US.aff");
    QVERIFY(aff.open(QIODevice::ReadOnly));
    QFile shippedAff(QStringLiteral(":/res/en_US.aff"));
    QVERIFY(shippedAff.open(QIODevice::ReadOnly));
    // In the second row the .aff must be replaced too, although just the .dic differs in size: the
    // pair is treated as a unit.
    QCOMPARE(aff.readAll() == shippedAff.readAll(), replaced);
    QFile dic(folder + "en_US.dic");
    QVERIFY(dic.open(QIODevice::ReadOnly));
    QVERIFY(shippedDic.open(QIODevice::ReadOnly));
    QCOMPARE(dic.readAll() == shippedDic.readAll(), replaced);
    QVERIFY(QFileInfo(folder + "ru_RU.aff").isFile()); // the other language alike
    QCOMPARE(QFileInfo(folder + "ru_RU.dic").size(), QFile(QStringLiteral(":/res/ru_RU.dic")).size());
}

// Checks only that a picture was saved; whether the misspelt words are underlined is for a person
// to see in it.
void tst_WysiwygEditor::screenshotOfAMisspeltWord()
{
    EditorWindow w;
    QVERIFY(w.load(QString()));
    w.caretAtEnd();
    // Typed key by key, like a user's input, and ended with a blank so that the last word is
    // finished as well.
    QTest::keyClicks(w.view(), QStringLiteral("Thsi is teh editor "));
    // Gives the view time to repaint before it is grabbed.
    QTest::qWait(50);
    const QString dir = qEnvironmentVariable("NMC_BINARY_DIR", QDir::currentPath()) + "/artefacts/screenshots";
    QDir().mkpath(dir);
    QVERIFY(w.editor.grab().save(dir + "/editor-spelling.png"));
}

QTEST_MAIN(tst_WysiwygEditor)
#include "tst_wysiwygeditor.moc"

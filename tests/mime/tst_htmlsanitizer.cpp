/*
 * Checks what HtmlSanitizer lets through, by comparing its output text with what must and must not
 * be in it. Two tests are driven by tables: unsafeMail runs whole pages through sanitize, and urls
 * asks isSafeUrl about single addresses. The other tests cover the joining of several parts, the
 * body-only fragment and very deep nesting. No state is shared between the tests, so each can run
 * alone.
 */
#include "HtmlSanitizer.h"

#include <QRegularExpression>
#include <QtTest>

// QtTest finds the private slots through the meta-object and runs a slot named with _data first,
// to fill the rows for the test of the same name. A new test must therefore be a private slot
// here.
class TestHtmlSanitizer : public QObject
{
    Q_OBJECT

private slots:
    void unsafeMail_data();
    void unsafeMail();
    void urls_data();
    void urls();
    void partsAreClosedBeforeTheyAreJoined();
    void fragmentIsTheBodyContent();
    void deepNestingIsWrittenWithoutRecursion();
};

// Each row gives the input, the texts the output must contain exactly as written, and the texts it
// must not contain in any case. The column names and types must match the QFETCH lines in
// unsafeMail.
void TestHtmlSanitizer::unsafeMail_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("gone");

    using L = QStringList;
    // "ran" occurs only in the script's code, so the row fails if the tags go but the code stays
    // behind as text.
    QTest::newRow("script dropped with its code")
        << QStringLiteral("<p>a</p><script>new Image().src='http://h/ran'</script><p>b</p>")
        << L { "<p>a</p>", "<p>b</p>" } << L { "script", "ran" };
    // The kept text is the whole tag, so it also pins the attribute order and the double quotes.
    QTest::newRow("event handlers dropped, picture kept")
        << QStringLiteral("<img src=\"http://h/i.png\" onerror=\"x()\" OnLoad=\"y()\" alt=\"pic\">")
        << L { "<img src=\"http://h/i.png\" alt=\"pic\">" } << L { "onerror", "onload", "x()" };
    QTest::newRow("javascript link dropped, text kept")
        << QStringLiteral("<a href=\"javascript:fetch('/ran')\">click</a>") << L { "<a>click</a>" }
        << L { "javascript", "ran" };
    // Decoded, the first address begins with a blank, a line feed and a tab inside the word, and
    // &colon; stands for ":"; &#106; is "j". A check of the raw attribute text would miss both.
    QTest::newRow("javascript hidden by case, blanks and entities")
        << QStringLiteral("<a href=\" &#10;JaVa&#x09;ScRiPt&colon;go()\">x</a><a href=\"&#106;avascript:go()\">y</a>")
        << L { "<a>x</a>", "<a>y</a>" } << L { "go()" };
    QTest::newRow("vbscript and data pages dropped")
        << QStringLiteral("<a href=\"vbscript:msgbox\">v</a><a href=\"data:text/html,<b>x</b>\">d</a>")
        << L { "<a>v</a>", "<a>d</a>" } << L { "vbscript", "data:" };
    QTest::newRow("meta refresh dropped")
        << QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://h/ran\"></head>"
                          "<body>stay</body></html>")
        << L { "<body>stay</body>" } << L { "refresh", "ran", "meta" };
    // "ok" follows the last closing tag and must survive, while the text and markup inside the
    // dropped elements must not.
    QTest::newRow("iframe, object, embed and applet dropped with their content")
        << QStringLiteral("<iframe src=\"http://h/f\">f</iframe><object data=\"http://h/o\"><p>o</p></object>"
                          "<embed src=\"http://h/e\"><applet code=\"A\">a</applet>ok")
        << L { "ok" } << L { "http://h", "iframe", "object", "embed", "applet", "<p>o</p>" };
    QTest::newRow("form and its fields dropped") << QStringLiteral(
        "<form action=\"http://h/post\"><input name=\"p\" value=\"v\"><button>Go</button></form>"
        "after") << L { "after" } << L { "form", "input", "http://h", "Go" };
    QTest::newRow("base and link dropped")
        << QStringLiteral("<head><base href=\"http://h/\"><link rel=\"stylesheet\" href=\"http://h/s.css\"></head>"
                          "<img src=\"a.png\">")
        << L { "<img src=\"a.png\">" } << L { "base", "link", "http://h" };
    QTest::newRow("svg and math dropped with their scripts")
        << QStringLiteral("<svg><script>go()</script><a xlink:href=\"javascript:go()\"><text>t</text></a></svg>"
                          "<math><mtext>m</mtext></math>x")
        << L { "<body>x</body>" } << L { "svg", "go()", "math" };
    // The script lies within one single comment, which runs up to the closing -->.
    QTest::newRow("comments and conditional comments dropped")
        << QStringLiteral("<!--[if IE]><script>go()</script><![endif]--><p>c</p>") << L { "<p>c</p>" }
        << L { "<!--", "go()" };
    QTest::newRow("unclosed tag at the end is lost")
        << QStringLiteral("<p>a</p><img src=\"http://h/?") << L { "<p>a</p>" } << L { "img", "http://h" };
    QTest::newRow("unclosed attribute at the end is lost")
        << QStringLiteral("<p>a</p><a href=\"http://h/?x=") << L { "<p>a</p>" } << L { "http://h" };
    // The single-quoted value contains double quotes. As the output puts values in double quotes,
    // those inside must become &quot;, or onerror would turn into an attribute of its own.
    QTest::newRow("attribute value cannot end its quotes")
        << QStringLiteral("<img alt='a\" onerror=\"go()' src=\"i.png\">") << L { "alt=\"a&quot; onerror=&quot;go()\"" }
        << L { "\" onerror" };
    QTest::newRow("text stays text") << QStringLiteral("<p>1 &lt; 2 &amp;&amp; &lt;script&gt;</p>")
                                     << L { "<p>1 &lt; 2 &amp;&amp; &lt;script&gt;</p>" } << L { "<script" };
    // Remote addresses in style sheets and style attributes are left in place, so sanitizing does
    // not stop a page from loading remote content.
    QTest::newRow("style sheet with remote pictures and fonts kept")
        << QStringLiteral("<style>@font-face{font-family:F;src:url(http://h/f.woff)} p{background:url(http://h/b.png)}"
                          "</style><p style=\"background:url('http://h/c.png')\">s</p>")
        << L { "url(http://h/f.woff)", "url(http://h/b.png)", "style=\"background:url('http://h/c.png')\"" } << L {};
    // A CSS comment and a backslash break up the telling words, so a plain search for them finds
    // nothing. The sheet goes as a whole, and the paragraph and div lose only their style
    // attribute.
    QTest::newRow("style sheets that run code dropped")
        << QStringLiteral("<style>p{width:expr/**/ession(go())}</style><p style=\"background:url(jav\\ascript:go())\">"
                          "s</p><div style=\"-moz-binding:url(http://h/x)\">d</div>")
        << L { "<p>s</p>", "<div>d</div>" } << L { "go()", "binding", "<style" };
    // Found by the fuzzer: a sheet left open takes in the rest as its text.
    QTest::newRow("style sheet holding markup dropped")
        << QStringLiteral("<p>style><ta<ptp></svble><\uFFFDr><g><style>p{}<svt$\ng><script>x") << L { "<p>style&gt;" }
        << L { "<script", "<style" };
    QTest::newRow("link inside a link keeps only the outer one")
        << QStringLiteral("<a href=\"http://h/1\">x<table><tr><td><a href=\"http://h/2\">y</a></td></tr></table></a>")
        << L { "<a href=\"http://h/1\">x" } << L {};
    QTest::newRow("body presentation kept, handlers dropped")
        << QStringLiteral("<body bgcolor=\"#fff\" onload=\"go()\" background=\"http://h/bg.png\">b</body>")
        << L { "<body bgcolor=\"#fff\" background=\"http://h/bg.png\">b</body>" } << L { "go()" };
    // The input has no tbody; the HTML parser adds it, so the expected text includes it.
    QTest::newRow("tables and fonts keep their layout")
        << QStringLiteral("<table cellpadding=\"2\" width=\"100%\"><tr><td colspan=\"2\" valign=\"top\"><font "
                          "face=\"Arial\" color=\"red\">t</font></td></tr></table>")
        << L { "<table cellpadding=\"2\" width=\"100%\"><tbody><tr><td colspan=\"2\" valign=\"top\"><font "
               "face=\"Arial\" color=\"red\">t</font></td></tr></tbody></table>" }
        << L {};
    // Only the tags go and the text remains; "c</body>" shows that no closing custom tag is left
    // after the c.
    QTest::newRow("unknown elements keep their content")
        << QStringLiteral("<o:p>office</o:p><custom-tag x=\"1\">c</custom-tag>") << L { "office", "c</body>" }
        << L { "o:p", "custom", "x=\"1\"" };
}

void TestHtmlSanitizer::unsafeMail()
{
    QFETCH(QString, html);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, gone);

    const QString out = HtmlSanitizer::sanitize(html);
    for (const QString &text : kept)
        QVERIFY2(out.contains(text), qPrintable(out));
    // Ignoring case here lets "onload" in a row also catch "OnLoad" in the output.
    for (const QString &text : gone)
        QVERIFY2(!out.contains(text, Qt::CaseInsensitive), qPrintable(out));
    // The output is a full page even when the input is a bare fragment or lacks html and body
    // tags.
    QVERIFY2(out.startsWith(QLatin1String("<html><head>")) && out.endsWith(QLatin1String("</body></html>")),
        qPrintable(out));
    // What comes out reads the same when it is read again.
    QCOMPARE(HtmlSanitizer::sanitize(out), out);
}

// picture says whether the address is for an image or for a link, since the same address can be
// accepted for one and refused for the other.
void TestHtmlSanitizer::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("safe");

    QTest::newRow("web link") << QStringLiteral("https://x.org/a%2Bb?q=1") << false << true;
    QTest::newRow("mail link") << QStringLiteral("MAILTO:a@x.org") << false << true;
    QTest::newRow("relative link") << QStringLiteral("page.html#top") << false << true;
    // A colon after a slash does not end a scheme name, so "/a/b:c" is still a relative address.
    QTest::newRow("relative link with a colon later") << QStringLiteral("/a/b:c") << false << true;
    QTest::newRow("javascript") << QStringLiteral("javascript:go()") << false << false;
    QTest::newRow("javascript with blanks before") << QStringLiteral("\x01 javascript:go()") << false << false;
    // Browsers remove line breaks from an address before reading its scheme, so the split word
    // still counts as javascript.
    QTest::newRow("javascript split by a line break") << QStringLiteral("java\nscript:go()") << false << false;
    QTest::newRow("vbscript") << QStringLiteral("VBScript:go") << true << false;
    QTest::newRow("file link") << QStringLiteral("file:///etc/passwd") << false << false;
    QTest::newRow("window command link") << QStringLiteral("click:reply-all-clicked-12") << false << false;
    // cid: refers to a part of the mail itself: accepted for a picture here, refused for a link in
    // the next row.
    QTest::newRow("stored picture by content id") << QStringLiteral("cid:img1@x") << true << true;
    QTest::newRow("content id as link") << QStringLiteral("cid:img1@x") << false << false;
    QTest::newRow("png data picture") << QStringLiteral("data:image/png;base64,AAAA") << true << true;
    // Being an image type is not enough for a data address: png passes as a picture, svg does not.
    QTest::newRow("svg data picture") << QStringLiteral("data:image/svg+xml,<svg/>") << true << false;
    QTest::newRow("html data picture") << QStringLiteral("data:text/html,<script>") << true << false;
}

void TestHtmlSanitizer::urls()
{
    QFETCH(QString, url);
    QFETCH(bool, picture);
    QFETCH(bool, safe);
    QCOMPARE(HtmlSanitizer::isSafeUrl(url, picture), safe);
}

void TestHtmlSanitizer::partsAreClosedBeforeTheyAreJoined()
{
    // The first part ends inside an open src value and the last holds the quote and bracket that
    // would close it. Joined as plain text, the middle part would become the query of the
    // picture's address and be sent to that host. Sanitizing each part by itself loses the
    // unfinished tag instead.
    const QStringList parts { QStringLiteral("<p>look</p><img src=\"http://127.0.0.1:9/?"),
        QStringLiteral("<p>SECRET-TOKEN</p>"), QStringLiteral("\">") };
    const QString joined = HtmlSanitizer::sanitizeParts(parts);
    QVERIFY2(joined.contains(QLatin1String("<p>SECRET-TOKEN</p>")), qPrintable(joined));
    QVERIFY2(!joined.contains(QLatin1String("127.0.0.1")), qPrintable(joined));
    // Read as one page, the secret is text, never inside a tag.
    const QString page = HtmlSanitizer::sanitize(joined);
    // Matches only when no ">" stands between a "<" and the secret, so "<p>SECRET" passes and
    // "<img src=...SECRET" fails.
    QVERIFY2(!page.contains(QRegularExpression(QStringLiteral("<[^>]*SECRET"))), qPrintable(page));
    QVERIFY(page.contains(QLatin1String("SECRET-TOKEN")));
}

void TestHtmlSanitizer::fragmentIsTheBodyContent()
{
    // Head content such as the style and title is left out, and so is the body tag with its
    // handler; the entity stays escaped.
    QCOMPARE(HtmlSanitizer::sanitizeFragment(QStringLiteral(
                 "<html><head><style>p{}</style><title>t</title></head><body onload=\"go()\"><b>x</b> &amp; y"
                 "</body></html>")),
        QStringLiteral("<b>x</b> &amp; y"));
    // QCOMPARE treats a null and an empty QString as equal, so this asks only for an empty result.
    QCOMPARE(HtmlSanitizer::sanitizeFragment(QString()), QString());
}

void TestHtmlSanitizer::deepNestingIsWrittenWithoutRecursion()
{
    // Two elements per round make 40000 open levels. A writer that called itself for each level
    // would need as many stack frames and could overflow the stack.
    const int depth = 20000;
    QString html;
    for (int i = 0; i < depth; ++i)
        html += QLatin1String("<div><span>");
    // The script sits at the deepest level, so dropping must still work there; none of the
    // elements is closed in the input.
    html += QLatin1String("deep<script>go()</script>");
    const QString out = HtmlSanitizer::sanitize(html);
    QVERIFY(out.contains(QLatin1String("deep")));
    QVERIFY(!out.contains(QLatin1String("go()")));
    // The ending shows that the writer came back up through the levels and finished the page.
    QVERIFY(out.endsWith(QLatin1String("</body></html>")));
}

// Runs the tests without a GUI application, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHtmlSanitizer)
#include "tst_htmlsanitizer.moc"

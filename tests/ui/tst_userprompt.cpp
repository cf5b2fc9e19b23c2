// The real boxes of the prompt seam stay on the screen: a text too tall for
// it goes behind "Show Details", and the box, its buttons and its details
// are all on the screen, whatever the screen (the offscreen platform's, and
// a laptop's 1366x768 under Xvfb).
#include "FormCheck.h"
#include "ShownBox.h"
#include "UserPrompt.h"

#include <QGuiApplication>
#include <QTextDocument>
#include <QtTest>

namespace {

// A notice of fifteen messages left on the server, as long as a user met it.
QString fifteenRefusals()
{
    QStringList texts { QStringLiteral("dave@example.org: 15 message(s) were left on the server:") };
    for (int i = 1; i <= 15; ++i)
        texts << QStringLiteral("dave@example.org: a message (from sender%1@example.org, \"Quarterly figures %1\", "
                                "cut off after 12.0 MB) went on far past the size its server announced and was "
                                "not stored. It is left on the server; the next checks try again (1 of 3 tries made).")
                     .arg(i);
    return texts.join(QStringLiteral("\n\n"));
}

QString rectText(const QRect &rect)
{
    return QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height());
}

} // namespace

class TestUserPrompt : public QObject
{
    Q_OBJECT
private slots:
    void boxesStayOnTheScreen_data();
    void boxesStayOnTheScreen();
    void roomDecides_data();
    void roomDecides();
};

void TestUserPrompt::boxesStayOnTheScreen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // the box's text
    QTest::addColumn<bool>("details"); // the whole text is behind Show Details
    QTest::addColumn<QString>("picture");
    QTest::newRow("a short text stays whole") << "The account was removed."
                                              << "The account was removed." << false << "box-short";
    QTest::newRow("fifteen messages left on the server: the count, and the list behind Show Details")
        << fifteenRefusals() << "dave@example.org: 15 message(s) were left on the server:" << true
        << "box-fifteen-refusals";
    QTest::newRow("60,000 characters without a space: a word that fits the box")
        << QString(60000, QLatin1Char('w')) << QString(40, QLatin1Char('w')) + QChar(0x2026) << true
        << "box-one-long-word";
    QTest::newRow("a tall rich text: its first paragraph as plain text")
        << "<p>Several lines follow:</p>" + QString("<p>a line of the list</p>").repeated(80)
        << "Several lines follow:" << true << "box-tall-rich-text";
}

// The standard prompt's warning box, shown, as a person sees it: on the
// screen with its button; a text that would run off it is cut to its first
// paragraph, the whole behind "Show Details", which fits when opened too.
void TestUserPrompt::boxesStayOnTheScreen()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, details);
    QFETCH(QString, picture);
    const QString screen = rectText(QGuiApplication::primaryScreen()->availableGeometry());
    QString seenText, seenDetails, closed, opened;
    ShownBox::whileShown([&] { UserPrompt::standard()->warning(nullptr, QStringLiteral("Norvane Mail Client"), text); },
        [&](QMessageBox *box) {
            seenText = box->text();
            seenDetails = box->detailedText();
            closed = ShownBox::offScreen(box);
            FormCheck::screenshot(box, picture + QLatin1Char('-') + screen);
            QAbstractButton *showDetails = ShownBox::detailsButton(box);
            if (!showDetails)
                return;
            showDetails->click();
            QApplication::processEvents();
            opened = ShownBox::offScreen(box);
            FormCheck::screenshot(box, picture + QStringLiteral("-details-") + screen);
        });
    QCOMPARE(seenText, shown);
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    if (details) {
        QVERIFY(seenDetails.startsWith(shown.chopped(1)));
        QVERIFY(seenDetails.size() >= shown.size());
        // Every paragraph of the text is there, as plain text.
        QVERIFY(!seenDetails.contains(QLatin1Char('<')));
        if (!Qt::mightBeRichText(text))
            QCOMPARE(seenDetails, text);
    } else {
        QCOMPARE(seenDetails, QString());
    }
}

void TestUserPrompt::roomDecides_data()
{
    QTest::addColumn<QSize>("room");
    QTest::addColumn<bool>("cut");
    // The laptop screen the notice of fifteen refusals ran off (1366x768,
    // less a panel), a larger one that still has not room for it, and a
    // tall one that has.
    QTest::newRow("1366x768 laptop") << QSize(1366, 740) << true;
    QTest::newRow("1920x1080 desktop") << QSize(1920, 1050) << true;
    QTest::newRow("a screen tall enough") << QSize(1366, 10000) << false;
}

// The room given decides: the same text stays whole where it fits.
void TestUserPrompt::roomDecides()
{
    QFETCH(QSize, room);
    QFETCH(bool, cut);
    const QString text = fifteenRefusals();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Norvane Mail Client"), text, QMessageBox::Ok);
    UserPrompt::keepOnScreen(&box, QRect(QPoint(0, 0), room));
    QCOMPARE(box.text() != text, cut);
    QCOMPARE(box.detailedText().isEmpty(), !cut);
}

QTEST_MAIN(TestUserPrompt)
#include "tst_userprompt.moc"

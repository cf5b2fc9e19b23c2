// The search box and the key-press relay.
#include "EventFilter.h"
#include "LineEdit.h"

#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

class TestLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void clearButtonFollowsText();
    void clearButtonEmptiesTheBox();
    void eventFilterSwallowsKeys();
};

void TestLineEdit::clearButtonFollowsText()
{
    LineEdit edit;
    edit.resize(200, 22);
    edit.show();
    auto *button = edit.findChild<QToolButton *>(QStringLiteral("clearButton"));
    QVERIFY(button);
    QVERIFY(!button->isVisible());
    QTest::keyClicks(&edit, QStringLiteral("abc"));
    QVERIFY(button->isVisible());
    QVERIFY(edit.styleSheet().startsWith(QStringLiteral("QLineEdit { padding-right: ")));
    // The button sits inside the right edge.
    QVERIFY(button->geometry().right() <= edit.rect().right());
    QVERIFY(button->geometry().left() > edit.width() / 2);
    edit.setText(QString());
    QVERIFY(!button->isVisible());
    QVERIFY(edit.minimumHeight() >= button->sizeHint().height());
}

void TestLineEdit::clearButtonEmptiesTheBox()
{
    LineEdit edit;
    edit.show();
    QSignalSpy cleared(&edit, SIGNAL(clearClicked()));
    edit.setText(QStringLiteral("needle"));
    auto *button = edit.findChild<QToolButton *>(QStringLiteral("clearButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(edit.text(), QString());
    QCOMPARE(cleared.count(), 1);
    QVERIFY(!button->isVisible());
}

void TestLineEdit::eventFilterSwallowsKeys()
{
    QLineEdit edit;
    edit.show();
    EventFilter filter;
    edit.installEventFilter(&filter);
    QSignalSpy pressed(&filter, SIGNAL(keyPressed(int)));
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    QTest::keyClick(&edit, Qt::Key_Return);
    QCOMPARE(edit.text(), QString());
    QCOMPARE(pressed.count(), 3);
    QCOMPARE(pressed.at(0).at(0).toInt(), int(Qt::Key_A));
    QCOMPARE(pressed.at(2).at(0).toInt(), int(Qt::Key_Return));
    // Other events pass: the edit still takes text set from code.
    edit.setText(QStringLiteral("x"));
    QCOMPARE(edit.text(), QStringLiteral("x"));
}

QTEST_MAIN(TestLineEdit)
#include "tst_lineedit.moc"

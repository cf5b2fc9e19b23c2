// Widget cosmetics shared by the windows, and the checked connect.
#include "LogCapture.h"
#include "WidgetHelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QTextEdit>
#include <QtTest>

namespace {

// A document layout that reports a given document size.
class FixedSizeLayout : public QAbstractTextDocumentLayout
{
public:
    // The document becomes the layout's parent here, and setDocumentLayout() takes ownership of
    // the layout, so the test creates one with new and never deletes it.
    FixedSizeLayout(QTextDocument *document, QSizeF size)
        : QAbstractTextDocumentLayout(document)
        , m_size(size)
    {
    }
    void draw(QPainter *, const PaintContext &) override { }
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    // The one answer the header test depends on; the drawing and hit-test overrides exist because
    // the base class declares them pure virtual.
    QSizeF documentSize() const override { return m_size; }
    QRectF frameBoundingRect(QTextFrame *) const override { return QRectF(QPointF(), m_size); }
    QRectF blockBoundingRect(const QTextBlock &) const override { return QRectF(); }

protected:
    void documentChanged(int, int, int) override { }

private:
    QSizeF m_size;
};

} // namespace

class TestWidgetHelpers : public QObject
{
    Q_OBJECT

private slots:
    void widgetFontSize_data();
    void widgetFontSize();
    void errorBorder();
    void fitHeaderHeight_data();
    void fitHeaderHeight();
    void failedConnectionIsLogged();
};

void TestWidgetHelpers::widgetFontSize_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("points");
    QTest::newRow("1 is 9 points") << 1 << 9;
    QTest::newRow("2 is 10 points") << 2 << 10;
    QTest::newRow("3 is 12 points") << 3 << 12;
    QTest::newRow("4 is 14 points") << 4 << 14;
    QTest::newRow("5 is 8 points") << 5 << 8;
    QTest::newRow("6 is 7 points") << 6 << 7;
    QTest::newRow("7 keeps the size") << 7 << 11;
}

// Starts from 11 points, a size that codes 1 to 6 do not map to, so the row for code 7 can tell
// "left alone" from "set".
void TestWidgetHelpers::widgetFontSize()
{
    QFETCH(int, code);
    QFETCH(int, points);
    QLabel label;
    QFont font = label.font();
    font.setPointSize(11);
    label.setFont(font);
    setWidgetFontSize(&label, code);
    QCOMPARE(label.font().pointSize(), points);
    // A null widget has to be tolerated; nothing is compared, the call just has to return.
    setWidgetFontSize(nullptr, code);
}

void TestWidgetHelpers::errorBorder()
{
    const QString border = QStringLiteral("QWidget {border: 1px solid #F08080;}");
    QLabel label;
    label.setStyleSheet(QStringLiteral("color: red;"));
    setErrorBorder(&label);
    // The second call must not append the border rule again, as the comparison below expects a
    // single copy after the label's own style.
    setErrorBorder(&label);
    QCOMPARE(label.styleSheet(), QStringLiteral("color: red;") + border);
    clearErrorBorder(&label);
    QCOMPARE(label.styleSheet(), QStringLiteral("color: red;"));
    // Two copies with text between them show that clearing removes each copy of the rule, not just
    // one at the end.
    label.setStyleSheet(border + QStringLiteral("x") + border);
    clearErrorBorder(&label);
    QCOMPARE(label.styleSheet(), QStringLiteral("x"));
}

// The height is cut to whole pixels and 5 are added: 40.7 gives 40 + 5 = 45. The limit is tested
// on the uncut height, since 100.5 cut to 100 would otherwise pass and give 105 instead of 100.
void TestWidgetHelpers::fitHeaderHeight_data()
{
    QTest::addColumn<qreal>("documentHeight");
    QTest::addColumn<int>("height");
    QTest::newRow("short header grows by 5") << 40.7 << 45;
    QTest::newRow("exactly 100 still fits") << 100.0 << 105;
    QTest::newRow("over 100 scrolls") << 100.5 << 100;
}

void TestWidgetHelpers::fitHeaderHeight()
{
    QFETCH(qreal, documentHeight);
    QFETCH(int, height);
    QTextEdit edit;
    // A fixed layout makes the document height independent of the fonts installed on the machine.
    edit.document()->setDocumentLayout(new FixedSizeLayout(edit.document(), QSizeF(200, documentHeight)));
    // The :: picks the free function; without it the name would find this test slot.
    QCOMPARE(::fitHeaderHeight(&edit), 0);
    QCOMPARE(edit.minimumHeight(), height);
    QCOMPARE(edit.maximumHeight(), height);
    QCOMPARE(::fitHeaderHeight(nullptr), 0);
}

void TestWidgetHelpers::failedConnectionIsLogged()
{
    QLabel sender;
    sender.setObjectName(QStringLiteral("sender"));
    LogCapture log;
    // The string-based SIGNAL() form is resolved at run time, so a signal that does not exist
    // still compiles and fails here.
    connectChecked(&sender, SIGNAL(noSuchSignal()), &sender, SLOT(clear()));
    QCOMPARE(log.linesWith(QtWarningMsg, QStringLiteral("connectChecked")).size(), 1);
    QVERIFY(log.linesWith(QtWarningMsg, QStringLiteral("connectChecked")).first().contains("noSuchSignal"));
    log.clear();
    connectChecked(&sender, SIGNAL(linkActivated(QString)), &sender, SLOT(clear()));
    QVERIFY(log.linesWith(QStringLiteral("connectChecked")).isEmpty());
}

QTEST_MAIN(TestWidgetHelpers)
#include "tst_widgethelpers.moc"

/*
 * Drives the picture resizing of the editor from outside, with real mouse and wheel events on the
 * view. Each editor test loads a page with one picture, clicks or double-clicks its centre, and
 * then compares the overlay box, the dialog and the width and height attributes of the img
 * element. The dialog's ratio arithmetic is tested on its own, without an editor. The tests share
 * only the path of a white image that initTestCase writes, so that slot has to succeed first. Box
 * sizes are in view pixels and attributes in page pixels, which differ once the page is zoomed.
 */
#include "EditorFixture.h"
#include "ResizeImageDialog.h"
#include "SizeGrip.h"
#include "TranslucentWidget.h"

#include <QCheckBox>
#include <QImage>
#include <QSpinBox>
#include <QtPlugin>

// A statically linked Qt plugin has to be registered in the executable by this macro; without it
// the plugin would be linked but never found.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

// Resizing pictures in the editor: the overlay with its grip, and the dialog.
class tst_ResizeImageDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialogKeepsTheRatio_data();
    void dialogKeepsTheRatio();
    void clickLaysTheBoxOverThePicture();
    void boxFollowsScrollingAndScrollBarsAreLeftAlone();
    void gripSetsTheSize_data();
    void gripSetsTheSize();
    void doubleClickOpensTheDialog_data();
    void doubleClickOpensTheDialog();

private:
    // A page with the picture at 300x150 (or the given size) below a line of text.
    // zoom: the view's zoom factor (the screen's resolution over 96).
    bool loadPicture(EditorWindow &w, int width = 300, int height = 150, qreal zoom = 1.0);
    // Absolute path of the image file, set once by initTestCase; the pages refer to it through a
    // file URL.
    QString picture;
};

void tst_ResizeImageDialog::initTestCase()
{
    // Plain white makes the tint measurable: the half transparent yellow overlay lowers only the
    // blue channel of what lies below.
    QImage image(300, 150, QImage::Format_RGB32);
    image.fill(Qt::white);
    picture = QDir::currentPath() + QStringLiteral("/white.png");
    QVERIFY(image.save(picture));
}

// Loads the page and reports whether the picture got its expected width. The zoom is set before
// loading, and the geometry is measured in view pixels, so a width of 300 at zoom 1.5 must come
// out as 450. Callers wrap it in QVERIFY, because all later click positions are taken from this
// geometry.
bool tst_ResizeImageDialog::loadPicture(EditorWindow &w, int width, int height, qreal zoom)
{
    w.view()->setZoomFactor(zoom);
    if (!w.load(QStringLiteral("<p id=t>text above</p><img id=p src='%1' width=%2 height=%3>")
                    .arg(QUrl::fromLocalFile(picture).toString())
                    .arg(width)
                    .arg(height)))
        return false;
    const QRect geometry = w.find(QStringLiteral("#p")).geometry();
    return geometry.width() == qRound(width * zoom);
}

void tst_ResizeImageDialog::dialogKeepsTheRatio_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("box"); // the box typed into
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("otherExpected");

    // 201 * 150 / 300 is 100.5, and the fraction is dropped rather than rounded up.
    QTest::newRow("width 201 of 300x150 gives 100 (truncated)") << 300 << 150 << true << "width" << 201 << 100;
    QTest::newRow("height 100 of 300x150 gives 200") << 300 << 150 << true << "height" << 100 << 200;
    QTest::newRow("unchecked: the other box stays") << 300 << 150 << false << "width" << 201 << 150;
    // 201 * 0 / 300 is 0, which is below the range of the box, so it shows 40.
    QTest::newRow("a zero height shows the minimum") << 300 << 0 << true << "width" << 201 << 40;
    QTest::newRow("the result is held to 2000") << 300 << 150 << true << "height" << 1000 << 2000;
}

void tst_ResizeImageDialog::dialogKeepsTheRatio()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, keep);
    QFETCH(QString, box);
    QFETCH(int, value);
    QFETCH(int, otherExpected);
    ResizeImageDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Resize Image Dialog"));
    dialog.setImageSize(width, height);
    // The boxes hold values from 40 to 2000, so a size of 300x0 reads back as 300 and 40.
    QCOMPARE(dialog.imageWidth(), qBound(40, width, 2000));
    QCOMPARE(dialog.imageHeight(), qBound(40, height, 2000));
    // The check box has to be set before a value is entered, since it is the value change that
    // makes the other box follow.
    dialog.findChild<QCheckBox *>(QStringLiteral("keepRatioCheckBox"))->setChecked(keep);
    auto *widthBox = dialog.findChild<QSpinBox *>(QStringLiteral("widthSpinBox"));
    auto *heightBox = dialog.findChild<QSpinBox *>(QStringLiteral("heightSpinBox"));
    (box == QLatin1String("width") ? widthBox : heightBox)->setValue(value);
    QCOMPARE((box == QLatin1String("width") ? heightBox : widthBox)->value(), otherExpected);
}

void tst_ResizeImageDialog::clickLaysTheBoxOverThePicture()
{
    EditorWindow w;
    QVERIFY(loadPicture(w));
    const QRect geometry = w.find(QStringLiteral("#p")).geometry();
    // The page is not scrolled here, so the element's page position is also its position in the
    // view.
    QTest::mouseClick(w.view(), Qt::LeftButton, Qt::NoModifier, geometry.center());
    auto *box = w.view()->findChild<TranslucentWidget *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->geometry(), geometry);
    auto *grip = box->findChild<SizeGrip *>();
    QVERIFY(grip);
    QCOMPARE(grip->geometry().bottomRight(), box->rect().bottomRight());

    // The box itself is yellow at half alpha; the page outside it shows through.
    const QImage overlay = box->grab().toImage();
    // grab() on the box renders that widget alone, so the alpha value survives and can be
    // compared; 127 is half of 255.
    QCOMPARE(overlay.pixelColor(overlay.rect().center() - QPoint(30, 0)), QColor(255, 255, 0, 127));
    const QImage shot = w.view()->grab().toImage();
    // Here the view is rendered with the box on top. Yellow at alpha 127 over white leaves green
    // at 255 and brings blue down to about 128, far more than the 50 asked for below.
    const QColor over = shot.pixelColor(geometry.center() - QPoint(30, 0));
    QVERIFY2(over.blue() < over.green() - 50, qPrintable(over.name())); // tinted yellow
    // Subtracting (-5, 5) lands 5 pixels to the right of the picture's left edge and 5 above its
    // top, just outside the box.
    QCOMPARE(shot.pixelColor(geometry.topLeft() - QPoint(-5, 5)), QColor(Qt::white));

    w.caret(QStringLiteral("#t"), 2); // a selection change hides it
    QVERIFY(!box->isVisible());
}

void tst_ResizeImageDialog::boxFollowsScrollingAndScrollBarsAreLeftAlone()
{
    EditorWindow w;
    // The tall div makes the page longer than the view, which gives the test something to scroll
    // and a vertical scroll bar to press.
    QVERIFY(w.load(QStringLiteral("<p id=t>text above</p><img id=p src='%1' width=300 height=150>"
                                  "<div style='height:3000px'></div>")
                       .arg(QUrl::fromLocalFile(picture).toString())));
    QWebElement image = w.find(QStringLiteral("#p"));
    QTest::mouseClick(w.view(), Qt::LeftButton, Qt::NoModifier, image.geometry().center());
    auto *box = w.view()->findChild<TranslucentWidget *>();
    QVERIFY(box && box->isVisible());

    const QPoint at = image.geometry().center();
    // An angle delta of -120 is one wheel notch downwards.
    QWheelEvent wheel(at, w.view()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.view(), &wheel);
    const int scrolled = w.frame()->scrollPosition().y();
    QVERIFY(scrolled > 0);
    // The element's geometry stays in page coordinates when the page scrolls, so the box must sit
    // higher by the scrolled distance. The comparison is retried because the box may be moved only
    // after the event has returned.
    QTRY_COMPARE(box->geometry(), image.geometry().translated(0, -scrolled));

    const QRect bar = w.frame()->scrollBarGeometry(Qt::Vertical);
    QVERIFY(!bar.isEmpty());
    // The point lies 2 pixels inside the bar's left edge and about 30 above its bottom. Visibility
    // is checked while the button is still down, so a press that hides the box is caught.
    QTest::mousePress(w.view(), Qt::LeftButton, Qt::NoModifier, bar.bottomLeft() + QPoint(2, -30));
    QVERIFY(box->isVisible());
    QTest::mouseRelease(w.view(), Qt::LeftButton, Qt::NoModifier, bar.bottomLeft() + QPoint(2, -30));
}

void tst_ResizeImageDialog::gripSetsTheSize_data()
{
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<QSize>("dragged"); // the box, in view pixels
    QTest::addColumn<QSize>("attributes");

    QTest::newRow("dragged to 200x100 gives 200 and 100") << qreal(1.0) << QSize(200, 100) << QSize(200, 100);
    // At zoom 1.5 the 300x150 picture starts as a 450x225 box. Dragged to 300x150 view pixels, it
    // has to be written as 300 / 1.5 = 200 and 150 / 1.5 = 100.
    QTest::newRow("on a zoomed page the attributes are page pixels")
        << qreal(1.5) << QSize(300, 150) << QSize(200, 100);
}

void tst_ResizeImageDialog::gripSetsTheSize()
{
    QFETCH(qreal, zoom);
    QFETCH(QSize, dragged);
    QFETCH(QSize, attributes);
    EditorWindow w;
    QVERIFY(loadPicture(w, 300, 150, zoom));
    QWebElement image = w.find(QStringLiteral("#p"));
    QTest::mouseClick(w.view(), Qt::LeftButton, Qt::NoModifier, image.geometry().center());
    auto *box = w.view()->findChild<TranslucentWidget *>();
    QVERIFY(box && box->isVisible());
    auto *grip = box->findChild<SizeGrip *>();

    const QPoint start = grip->rect().center();
    const QSize before = box->size();
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, start);
    // The movement is carried by the global position alone; the local position stays at the start
    // point. Going from a 300x150 box to 200x100 means an offset of (-100, -50). The event is
    // built by hand so that it reports the left button as held.
    QMouseEvent move(QEvent::MouseMove, start,
        grip->mapToGlobal(start) + QPoint(dragged.width() - before.width(), dragged.height() - before.height()),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &move);
    // The box already has the new size during the drag; the attributes are compared only after the
    // release.
    QCOMPARE(box->size(), dragged);
    QTest::qWait(50); // repaints while dragging leave the box as dragged
    QCOMPARE(box->size(), dragged);
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(image.attribute(QStringLiteral("width")), QString::number(attributes.width()));
    QCOMPARE(image.attribute(QStringLiteral("height")), QString::number(attributes.height()));
    QTRY_COMPARE(box->geometry(), image.geometry()); // fitted again once laid out
    QVERIFY(qAbs(image.geometry().width() - dragged.width()) <= 1); // whole view pixels when zoomed
    QVERIFY(qAbs(image.geometry().height() - dragged.height()) <= 1);

    // Never below 40 by 40.
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, start);
    // 500 pixels is more than the box measures in either row, so without the limit the size would
    // fall below zero. The limit counts in view pixels: the zoomed row expects 40 by 40 as well.
    QMouseEvent shrink(QEvent::MouseMove, start, grip->mapToGlobal(start) - QPoint(500, 500), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &shrink);
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(box->size(), QSize(40, 40));
}

void tst_ResizeImageDialog::doubleClickOpensTheDialog_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("shownWidth");
    QTest::addColumn<int>("shownHeight");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<qreal>("zoom");

    QTest::newRow("300x150 shows 300 and 150; OK with width 201 gives 201x100")
        << 300 << 150 << 300 << 150 << true << qreal(1.0);
    QTest::newRow("on a zoomed page too") << 300 << 150 << 300 << 150 << true << qreal(1.5);
    // The picture is smaller than the boxes allow, so both show their minimum of 40.
    QTest::newRow("30x20 shows 40 and 40") << 30 << 20 << 40 << 40 << true << qreal(1.0);
    QTest::newRow("Cancel changes nothing") << 300 << 150 << 300 << 150 << false << qreal(1.0);
}

void tst_ResizeImageDialog::doubleClickOpensTheDialog()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, shownWidth);
    QFETCH(int, shownHeight);
    QFETCH(bool, accept);
    QFETCH(qreal, zoom);
    EditorWindow w;
    QVERIFY(loadPicture(w, width, height, zoom));
    QWebElement image = w.find(QStringLiteral("#p"));
    // Overwritten inside the callback with the height the dialog works out.
    int expectedHeight = height;
    // Answers the dialog from within the double click, which is why the locals can be captured by
    // reference. An unexpected dialog or size is answered with Rejected, since QVERIFY cannot
    // return from a lambda that yields an int; in the rows that accept, the comparison with 201
    // then fails.
    w.prompt.onExec = [&](QDialog *dialog) {
        auto *d = qobject_cast<ResizeImageDialog *>(dialog);
        // A zoomed page lays pictures out on whole view pixels: one off at most.
        if (!d || qAbs(d->imageWidth() - shownWidth) > 1 || qAbs(d->imageHeight() - shownHeight) > 1)
            return int(QDialog::Rejected);
        d->findChild<QSpinBox *>(QStringLiteral("widthSpinBox"))->setValue(201);
        // Read after the width was set, so it already follows the ratio.
        expectedHeight = d->imageHeight();
        return int(accept ? QDialog::Accepted : QDialog::Rejected);
    };
    QTest::mouseDClick(w.view(), Qt::LeftButton, Qt::NoModifier, image.geometry().center());
    QCOMPARE(w.prompt.asked, QStringList { QStringLiteral("exec|Resize Image Dialog") });
    if (!accept) {
        QCOMPARE(image.attribute(QStringLiteral("width")), QString::number(width));
        return;
    }
    QCOMPARE(image.attribute(QStringLiteral("width")), QStringLiteral("201"));
    QCOMPARE(image.attribute(QStringLiteral("height")), QString::number(expectedHeight));
    // 201 * 150 / 300 gives 100, with one pixel of tolerance for the zoomed page. The 30x20 row
    // has another ratio and is left out.
    if (width == 300)
        QVERIFY(qAbs(expectedHeight - 100) <= 1);
    // The caret stands right behind the picture, nothing selected.
    QCOMPARE(w.editor.evaluateJavaScript(QStringLiteral("window.getSelection().isCollapsed")).toBool(), true);
    // The range has to start in the picture's parent node, with the picture as the child just
    // before the offset; a caret inside a text node would make the expression false.
    QCOMPARE(w.editor
                 .evaluateJavaScript(
                     QStringLiteral("var r=window.getSelection().getRangeAt(0);"
                                    "r.startContainer.childNodes[r.startOffset-1]===document.getElementById('p')"))
                 .toBool(),
        true);
}

// Provides main() with a QApplication, which the widgets need.
QTEST_MAIN(tst_ResizeImageDialog)
#include "tst_resizeimagedialog.moc"

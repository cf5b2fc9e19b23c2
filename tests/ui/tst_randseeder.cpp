// Entropy from mouse movements: what counts, when collecting stops, the
// tracking state the widgets get back, and the mixing's wrap-around.
#include "MouseMoves.h"
#include "RandSeeder.h"

#include <QSignalSpy>
#include <QtTest>

#include <climits>

namespace {
// A widget that notes the movements that reach it.
class MoveCounter : public QWidget
{
public:
    // Compared with the seeder's own count to show that watching a widget does not keep its events
    // from it.
    int moves = 0;

protected:
    // The base class leaves a mouse event ignored, so it may travel on to the parent, as it does
    // with an ordinary widget.
    void mouseMoveEvent(QMouseEvent *event) override
    {
        ++moves;
        QWidget::mouseMoveEvent(event);
    }
};
} // namespace

// The tests use real widgets and send them mouse events through MouseMoves. They follow a seeder
// from start(), which sets the limit and switches tracking on, through the counted movements to
// stop(), which hands the widgets back; the mixing is tested apart as a plain function of its
// arguments.
class TestRandSeeder : public QObject
{
    Q_OBJECT

private slots:
    void limit_data();
    void limit();
    void mixing_data();
    void mixing();
    void movementsAreCountedAndPassedOn();
    void otherEventsDoNotCount();
    void stopsAfterTheLimit();
    void trackingIsRestored();
    void destroyedWidgetIsForgotten();
};

// Limits below 512 are raised to it, larger ones are kept; the row with 512 itself pins the
// boundary.
void TestRandSeeder::limit_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("used");
    QTest::newRow("100 is raised to 512") << 100 << 512;
    QTest::newRow("negative is raised to 512") << -5 << 512;
    QTest::newRow("512 stays") << 512 << 512;
    QTest::newRow("1024 stays") << 1024 << 1024;
}

void TestRandSeeder::limit()
{
    QFETCH(int, given);
    QFETCH(int, used);
    QWidget widget;
    RandSeeder seeder;
    seeder.start({ &widget }, given);
    QCOMPARE(seeder.limit(), used);
    // Starting must not count anything by itself.
    QCOMPARE(seeder.count(), 0);
}

// In op, 0 multiplies v by x and y, 1 adds both and 2 subtracts both, with results modulo 2^32.
// The types in the rows must match the columns exactly, hence the u suffixes and the quint32
// casts.
void TestRandSeeder::mixing_data()
{
    QTest::addColumn<quint32>("v");
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<quint32>("mixed");

    QTest::newRow("multiply") << 7u << 0 << 3 << 5 << 105u;
    // 0xFFFFFFFF is -1 modulo 2^32, and -1 * 2 * 3 = -6, which is 0xFFFFFFFA.
    QTest::newRow("multiply wraps") << 0xFFFFFFFFu << 0 << 2 << 3 << 0xFFFFFFFAu;
    // The expected value is worked out in 64 bits and cut to 32. The wrap at 2^64 does not touch
    // the lower half, so the outcome is right: 0x7FFFFFFF.
    QTest::newRow("multiply of large values wraps")
        << quint32(INT_MAX) << 0 << INT_MAX << INT_MAX << quint32(quint64(INT_MAX) * INT_MAX * INT_MAX);
    // A negative position takes part as its 32-bit pattern: 5 * -1 = -5, which is 0xFFFFFFFB.
    QTest::newRow("multiply by a negative screen position") << 5u << 0 << -1 << 1 << 0xFFFFFFFBu;
    QTest::newRow("add") << 10u << 1 << 3 << 4 << 17u;
    QTest::newRow("add wraps") << 0xFFFFFFFFu << 1 << 1 << 1 << 1u;
    // (2^31 - 1) + (2^31 - 1) + 1 = 2^32 - 1: too large for an int, but still within quint32.
    QTest::newRow("add past the signed maximum") << quint32(INT_MAX) << 1 << INT_MAX << 1 << 0xFFFFFFFFu;
    QTest::newRow("subtract") << 10u << 2 << 3 << 4 << 3u;
    QTest::newRow("subtract wraps") << 0u << 2 << 1 << 1 << 0xFFFFFFFEu;
    // 0 - 2 * (2^31 - 1) = 2 - 2^32, which wraps to 2.
    QTest::newRow("subtract past the signed minimum") << 0u << 2 << INT_MAX << INT_MAX << 2u;
}

void TestRandSeeder::mixing()
{
    QFETCH(quint32, v);
    QFETCH(int, op);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(quint32, mixed);
    QCOMPARE(RandSeeder::mix(v, op, x, y), mixed);
}

void TestRandSeeder::movementsAreCountedAndPassedOn()
{
    QWidget parent;
    auto *watched = new MoveCounter;
    watched->setParent(&parent);
    auto *other = new MoveCounter;
    other->setParent(&parent);
    // Tracked, so that movements reach them without a pressed button.
    other->setMouseTracking(true);
    parent.setMouseTracking(true);
    RandSeeder seeder;
    QSignalSpy steps(&seeder, &RandSeeder::step);
    // Of the three widgets the seeder is given just one; the other child and the parent serve as
    // the counter-check.
    seeder.start({ watched }, 512);

    MouseMoves::moves(watched, 10);
    // Extreme positions must mix without overflow.
    MouseMoves::move(watched, QPoint(INT_MAX, INT_MAX));
    MouseMoves::move(watched, QPoint(-30000, INT_MAX));
    MouseMoves::moves(other, 4);
    MouseMoves::moves(&parent, 4);

    // Ten ordinary movements and two extreme ones make 12. The four to the other child and the
    // four to the parent must not add to it.
    QCOMPARE(seeder.count(), 12);
    QCOMPARE(steps.count(), 12);
    QCOMPARE(watched->moves, 12);
    QCOMPARE(other->moves, 4);
}

void TestRandSeeder::otherEventsDoNotCount()
{
    QWidget widget;
    RandSeeder seeder;
    QSignalSpy steps(&seeder, &RandSeeder::step);
    seeder.start({ &widget }, 512);
    // Presses and wheel turns are mouse events too, but no movements, so neither the count nor the
    // signal may change.
    MouseMoves::press(&widget);
    MouseMoves::wheel(&widget);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&widget, &key);
    QCOMPARE(seeder.count(), 0);
    QCOMPARE(steps.count(), 0);
}

void TestRandSeeder::stopsAfterTheLimit()
{
    QWidget widget;
    RandSeeder seeder;
    QSignalSpy stopped(&seeder, &RandSeeder::stopped);
    seeder.start({ &widget }, 512);
    // Reaching the limit does not stop the seeder, going past it does: after 512 movements it
    // still runs, and number 513 is counted and ends it.
    MouseMoves::moves(&widget, 512);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(seeder.isRunning());
    MouseMoves::moves(&widget, 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(seeder.count(), 513);
    QVERIFY(!seeder.isRunning());
    // Movements after the stop must not raise the count or send the signal again.
    MouseMoves::moves(&widget, 20);
    QCOMPARE(seeder.count(), 513);
    QCOMPARE(stopped.count(), 1);
}

void TestRandSeeder::trackingIsRestored()
{
    QWidget tracked;
    tracked.setMouseTracking(true);
    QWidget untracked;
    RandSeeder seeder;
    // One widget tracks already and one does not. Both track while the seeder runs, and stop()
    // returns them to their former state instead of switching tracking off for both.
    seeder.start({ &tracked, &untracked }, 512);
    QVERIFY(tracked.hasMouseTracking());
    QVERIFY(untracked.hasMouseTracking());
    seeder.stop();
    QVERIFY(tracked.hasMouseTracking());
    QVERIFY(!untracked.hasMouseTracking());

    // Destroying a running seeder gives the tracking back as well.
    {
        // The inner block destroys the seeder without a call to stop(), so its destructor has to
        // do the handing back.
        RandSeeder running;
        running.start({ &untracked }, 512);
        QVERIFY(untracked.hasMouseTracking());
    }
    QVERIFY(!untracked.hasMouseTracking());
    MouseMoves::moves(&untracked, 3); // no filter left behind
}

void TestRandSeeder::destroyedWidgetIsForgotten()
{
    RandSeeder seeder;
    auto *gone = new QWidget;
    QWidget kept;
    seeder.start({ gone, &kept }, 512);
    // The widget goes while it is being watched. stop() must skip it, as restoring its tracking
    // would touch freed memory, and must still restore the other one.
    delete gone;
    // Attached after the deletion, so the one signal counted below comes from stop().
    QSignalSpy stopped(&seeder, &RandSeeder::stopped);
    seeder.stop();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!kept.hasMouseTracking());
}

QTEST_MAIN(TestRandSeeder)
#include "tst_randseeder.moc"

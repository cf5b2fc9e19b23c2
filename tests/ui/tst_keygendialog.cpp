// The key-generation dialog: its form, the 1024 movements it collects
// before OK is offered, and what requestKeyGeneration answers.
#include "EntropyDisplayWidget.h"
#include "FormCheck.h"
#include "KeyGenDialog.h"
#include "MouseMoves.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {
// The two texts mark the two states of the dialog, collecting and ready. The tests compare them in
// full, so a change of wording in the widget or the dialog has to be repeated here.
const QString moveText = QStringLiteral("Please move the mouse in random directions to generate the entropy");
const QString pressOkText = QStringLiteral("Please press OK Button to generate the key pair");
} // namespace

// The tests drive the dialog with MouseMoves::moves(widget, n), then read the seeder's count, the
// progress bar and the OK button, which have to agree. Each test builds its own dialog, so counts
// start at 0. requestKeyGeneration() differs in that the dialog is created inside the call and is
// reached through a timer.
class TestKeyGenDialog : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void entropyWidgetForm();
    void okAfterTheLimit();
    void marginsDoNotCount();
    void everyWatchedWidgetCounts();
    void requestKeyGeneration_data();
    void requestKeyGeneration();
    void screenshot();
};

void TestKeyGenDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Generate Key Pair"));
    QTest::newRow("font size") << ""
                               << "pointSize" << QVariant(12);
    QTest::newRow("font bold") << ""
                               << "bold" << QVariant(true);
    QTest::newRow("container") << "widget"
                               << "className" << QVariant(QStringLiteral("QWidget"));
    QTest::newRow("entropy widget") << "label"
                                    << "className" << QVariant(QStringLiteral("EntropyDisplayWidget"));
    QTest::newRow("bar minimum") << "progressBar"
                                 << "minimum" << QVariant(0);
    // This has to equal the seeder's limit, which form() checks against the same 1024. If one
    // changed alone, the bar would no longer be full at the limit.
    QTest::newRow("bar maximum") << "progressBar"
                                 << "maximum" << QVariant(1024);
    QTest::newRow("bar value") << "progressBar"
                               << "value" << QVariant(0);
    QTest::newRow("buttons horizontal") << "buttonBox"
                                        << "orientation" << QVariant(int(Qt::Horizontal));
    QTest::newRow("buttons") << "buttonBox"
                             << "standardButtons" << QVariant(int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

void TestKeyGenDialog::form()
{
    KeyGenDialog dialog;
    FormCheck::check(&dialog);
    auto *box = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(!box->button(QDialogButtonBox::Ok)->isEnabled());
    QVERIFY(box->button(QDialogButtonBox::Cancel)->isEnabled());
    // The dialog leaves the entropy widget's own starting text in place. entropyWidgetForm() finds
    // the same text in a widget created without any dialog.
    QCOMPARE(dialog.findChild<EntropyDisplayWidget *>()->text(), moveText);
    QCOMPARE(dialog.seeder().limit(), 1024);
}

void TestKeyGenDialog::entropyWidgetForm()
{
    EntropyDisplayWidget widget;
    QCOMPARE(widget.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(widget.size(), QSize(740, 461));
    QVERIFY(qobject_cast<QHBoxLayout *>(widget.layout()));
    QCOMPARE(widget.text(), moveText);
    widget.setText(QStringLiteral("other"));
    QCOMPARE(widget.text(), QStringLiteral("other"));
}

void TestKeyGenDialog::okAfterTheLimit()
{
    KeyGenDialog dialog;
    dialog.show();
    auto *entropy = dialog.findChild<EntropyDisplayWidget *>();
    auto *bar = dialog.findChild<QProgressBar *>();
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);

    // The limit itself is not enough. After 1024 moves the bar is full but OK is still disabled
    // and the text unchanged; move 1025 is the one that switches both.
    MouseMoves::moves(entropy, 1024);
    QCOMPARE(bar->value(), 1024);
    QVERIFY(!ok->isEnabled());
    QCOMPARE(entropy->text(), moveText);

    MouseMoves::moves(entropy, 1);
    QCOMPARE(entropy->text(), pressOkText);
    QVERIFY(ok->isEnabled());
    // The count has gone to 1025, while the bar stays at its maximum of 1024.
    QCOMPARE(bar->value(), 1024);
    QCOMPARE(dialog.seeder().count(), 1025);
    // Without mouse tracking a widget gets move events just while a button is held. The ten
    // further moves below reach it directly and still leave the count at 1025, so collecting
    // itself has ended too.
    QVERIFY(!entropy->hasMouseTracking());

    MouseMoves::moves(entropy, 10);
    QCOMPARE(dialog.seeder().count(), 1025);
}

void TestKeyGenDialog::marginsDoNotCount()
{
    KeyGenDialog dialog;
    MouseMoves::moves(&dialog, 5);
    // The container is looked up by name because a plain search for a QWidget could return a
    // different child. Five moves on it and five on the dialog leave the count at 0: the space
    // around the watched widgets doesn't add entropy.
    MouseMoves::moves(dialog.findChild<QWidget *>(QStringLiteral("widget")), 5);
    QCOMPARE(dialog.seeder().count(), 0);
    QCOMPARE(dialog.findChild<QProgressBar *>()->value(), 0);
}

void TestKeyGenDialog::everyWatchedWidgetCounts()
{
    KeyGenDialog dialog;
    // The three amounts differ so that the sum tells which widget was missed: 2 + 3 + 4 is 9,
    // while losing one of them would give 7, 6 or 5.
    MouseMoves::moves(dialog.findChild<EntropyDisplayWidget *>(), 2);
    MouseMoves::moves(dialog.findChild<QProgressBar *>(), 3);
    MouseMoves::moves(dialog.findChild<QDialogButtonBox *>(), 4);
    QCOMPARE(dialog.seeder().count(), 9);
    QCOMPARE(dialog.findChild<QProgressBar *>()->value(), 9);
}

void TestKeyGenDialog::requestKeyGeneration_data()
{
    QTest::addColumn<bool>("collect");
    QTest::addColumn<bool>("pressOk");
    QTest::addColumn<bool>("accepted");
    // There is no row for OK without collecting. The button is disabled then, so the click would
    // do nothing and the modal dialog would stay open.
    QTest::newRow("OK after collecting generates") << true << true << true;
    QTest::newRow("Cancel after collecting does not") << true << false << false;
    QTest::newRow("Cancel at once does not") << false << false << false;
}

void TestKeyGenDialog::requestKeyGeneration()
{
    QFETCH(bool, collect);
    QFETCH(bool, pressOk);
    QFETCH(bool, accepted);

    QWidget parent;
    bool maximised = false;
    // Queued before the blocking call, this runs inside the dialog's event loop. The window state
    // is read here because the dialog is no longer there to ask once the call has returned.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<KeyGenDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        maximised = dialog->windowState() & Qt::WindowMaximized;
        // It takes 1025 moves, one more than the limit, before OK accepts a click.
        if (collect)
            MouseMoves::moves(dialog->findChild<EntropyDisplayWidget *>(), 1025);
        auto *box = dialog->findChild<QDialogButtonBox *>();
        QTest::mouseClick(box->button(pressOk ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QCOMPARE(KeyGenDialog::requestKeyGeneration(&parent), accepted);
    QVERIFY(maximised);
}

void TestKeyGenDialog::screenshot()
{
    KeyGenDialog dialog;
    dialog.resize(800, 560);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Stops well short of the limit, so the picture shows the collecting state with the bar at 400
    // of 1024, about 39 percent.
    MouseMoves::moves(dialog.findChild<EntropyDisplayWidget *>(), 400);
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("KeyGenDialog")).isEmpty());
}

QTEST_MAIN(TestKeyGenDialog)
#include "tst_keygendialog.moc"

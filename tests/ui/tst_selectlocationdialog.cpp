// The synchronisation-location dialog: its form and the choice OK reports.
#include "FormCheck.h"
#include "SelectLocationDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// Needs no store or fixture: each case builds its own dialog, so rows do not influence one
// another.
class TestSelectLocationDialog : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void choices_data();
    void choices();
};

void TestSelectLocationDialog::form_data()
{
    FormCheck::addColumns();
    // The row names no child, because windowTitle belongs to the dialog itself.
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Key Store Synchronization"));
    QTest::newRow("heading") << "titleLabel"
                             << "text" << QVariant(QStringLiteral("Select location for synchronization keystore"));
    // pointSize and bold are no properties of QLabel but of its font, so these rows count on
    // FormCheck to look them up there.
    QTest::newRow("heading size") << "titleLabel"
                                  << "pointSize" << QVariant(12);
    QTest::newRow("heading bold") << "titleLabel"
                                  << "bold" << QVariant(true);
    // Flags go in as int, so that the expected value has a plain type to compare with.
    QTest::newRow("heading centred") << "titleLabel"
                                     << "alignment" << QVariant(int(Qt::AlignCenter));
    QTest::newRow("file text") << "fileRadioButton"
                               << "text" << QVariant(QStringLiteral("Local file"));
    QTest::newRow("file checked") << "fileRadioButton"
                                  << "checked" << QVariant(true);
    QTest::newRow("file bold") << "fileRadioButton"
                               << "bold" << QVariant(true);
    QTest::newRow("file hint") << "fileHintLabel"
                               << "text"
                               << QVariant(QStringLiteral(
                                      "(use file on your computer for synchronization keystore, you can transfer this "
                                      "file from one device to another)"));
    QTest::newRow("file hint wraps") << "fileHintLabel"
                                     << "wordWrap" << QVariant(true);
    QTest::newRow("cloud text") << "cloudRadioButton"
                                << "text" << QVariant(QStringLiteral("Norvane security cloud"));
    QTest::newRow("cloud unchecked") << "cloudRadioButton"
                                     << "checked" << QVariant(false);
    QTest::newRow("cloud bold") << "cloudRadioButton"
                                << "bold" << QVariant(true);
    QTest::newRow("cloud hint") << "cloudHintLabel"
                                << "text"
                                << QVariant(QStringLiteral(
                                       "(use our security cloud for synchronization keystore, you can share this "
                                       "keystore between your devices without any files)"));
    QTest::newRow("cloud hint wraps") << "cloudHintLabel"
                                      << "wordWrap" << QVariant(true);
    QTest::newRow("buttons") << "buttonBox"
                             << "standardButtons" << QVariant(int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

void TestSelectLocationDialog::form()
{
    SelectLocationDialog dialog;
    FormCheck::check(&dialog);
    // A button group is a QObject without a widget of its own, so it cannot be covered by looking
    // at the buttons. Exclusivity is what unchecks the local file when the cloud is picked, and
    // the count of 2 shows that both buttons take part.
    auto *group = dialog.findChild<QButtonGroup *>(QStringLiteral("buttonGroup"));
    QVERIFY(group);
    QVERIFY(group->exclusive());
    QCOMPARE(group->buttons().size(), 2);
}

void TestSelectLocationDialog::choices_data()
{
    QTest::addColumn<bool>("pickCloud");
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK without a change chooses the local file") << false << true;
    QTest::newRow("cloud chosen") << true << true;
    // The cloud stays selected after Cancel: the dialog does not reset the choice, so a caller has
    // to look at the result before it uses isCloudSelected().
    QTest::newRow("Cancel rejects") << true << false;
}

void TestSelectLocationDialog::choices()
{
    QFETCH(bool, pickCloud);
    QFETCH(bool, ok);

    SelectLocationDialog dialog;
    dialog.show();
    // Only the cloud is ever clicked, since the local file is checked from the start. The click
    // goes near the left edge because a radio button reacts on its indicator and text, and the
    // middle of a wide button can lie beyond both.
    if (pickCloud)
        QTest::mouseClick(
            dialog.findChild<QRadioButton *>(QStringLiteral("cloudRadioButton")), Qt::LeftButton, {}, QPoint(5, 5));
    // -1 is neither Accepted (1) nor Rejected (0), so a dialog that never finishes fails the
    // comparison below instead of passing as a Cancel.
    int result = -1;
    connect(&dialog, &QDialog::finished, this, [&](int code) { result = code; });
    auto *box = dialog.findChild<QDialogButtonBox *>();
    // The button is found by its standard role, so the test does not depend on its text. The click
    // is handled before the call returns, and the result is set by then.
    QTest::mouseClick(box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(result, ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.isCloudSelected(), pickCloud);
}

QTEST_MAIN(TestSelectLocationDialog)
#include "tst_selectlocationdialog.moc"

/*
 * Checks the custom-folder deletion dialog in two data-driven passes. One compares widget
 * properties with expected values through FormCheck and pins the dialog's size; the other clicks
 * the real checkbox and buttons, then reads back the result code and the checkbox answer. Both
 * build a new dialog for every data row, so no row inherits the clicks of another.
 */
#include "DeleteCustomFolderDialog.h"
#include "FormCheck.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

class TestDeleteCustomFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void answers_data();
    void answers();
};

void TestDeleteCustomFolderDialog::form_data()
{
    FormCheck::addColumns();
    // An empty object name means the dialog itself, since windowTitle and sizeGripEnabled are
    // QDialog properties; the other rows name a child widget.
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Delete Folder");
    QTest::newRow("no size grip") << ""
                                  << "sizeGripEnabled" << QVariant(false);
    QTest::newRow("question") << "label"
                              << "text" << QVariant("Are you sure you want to delete selected folder?");
    QTest::newRow("question wraps") << "label"
                                    << "wordWrap" << QVariant(true);
    QTest::newRow("box text") << "checkBox"
                              << "text" << QVariant("Delete all items inside");
    QTest::newRow("box starts unchecked") << "checkBox"
                                          << "checked" << QVariant(false);
}

void TestDeleteCustomFolderDialog::form()
{
    DeleteCustomFolderDialog dialog;
    FormCheck::check(&dialog);
    // Equal minimum and maximum sizes fix the dialog at 373 by 171, so a longer text cannot make
    // it grow.
    QCOMPARE(dialog.minimumSize(), QSize(373, 171));
    QCOMPARE(dialog.maximumSize(), QSize(373, 171));
}

void TestDeleteCustomFolderDialog::answers_data()
{
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("deleteAll");
    QTest::newRow("Yes untouched keeps the messages")
        << false << int(QDialogButtonBox::Yes) << int(QDialog::Accepted) << false;
    QTest::newRow("Yes with the box deletes them")
        << true << int(QDialogButtonBox::Yes) << int(QDialog::Accepted) << true;
    // No does not reset the box: deleteAllItems() still returns true after a rejection, so a
    // caller has to look at the result first.
    QTest::newRow("No cancels") << true << int(QDialogButtonBox::No) << int(QDialog::Rejected) << true;
}

void TestDeleteCustomFolderDialog::answers()
{
    QFETCH(bool, tick);
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(bool, deleteAll);
    DeleteCustomFolderDialog dialog;
    if (tick)
        QTest::mouseClick(dialog.findChild<QCheckBox *>("checkBox"), Qt::LeftButton);
    // The click ends the dialog without exec(), so result() can be read straight away.
    QTest::mouseClick(
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::StandardButton(button)),
        Qt::LeftButton);
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.deleteAllItems(), deleteAll);
}

QTEST_MAIN(TestDeleteCustomFolderDialog)
#include "tst_deletecustomfolderdialog.moc"

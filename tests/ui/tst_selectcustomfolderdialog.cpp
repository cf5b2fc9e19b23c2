/*
 * Drives the folder selection dialog against the manager that the address book fixture provides.
 * One data-driven test leaves its property rows to FormCheck; the other opens the dialog for
 * account ids whose folder list is empty and checks that OK still accepts and reports id 0. The
 * manager has to be up before the first dialog is built, and it is shut down after the last test.
 */
#include "AddressBookFixture.h"
#include "FormCheck.h"
#include "SelectCustomFolderDialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

class TestSelectCustomFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void form_data();
    void form();
    void accountWithoutFoldersGivesZero_data();
    void accountWithoutFoldersGivesZero();
};

void TestSelectCustomFolderDialog::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so no dialog is built without a
    // manager.
    QVERIFY(AddressBookFixture::manager());
}

void TestSelectCustomFolderDialog::cleanupTestCase()
{
    AddressBookFixture::shutDown();
}

void TestSelectCustomFolderDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Select Folder");
    QTest::newRow("OK") << "okButton"
                        << "text" << QVariant("OK");
    QTest::newRow("Cancel") << "cancelButton"
                            << "text" << QVariant("Cancel");
}

void TestSelectCustomFolderDialog::form()
{
    SelectCustomFolderDialog dialog(1);
    FormCheck::check(&dialog);
}

void TestSelectCustomFolderDialog::accountWithoutFoldersGivesZero_data()
{
    QTest::addColumn<int>("profileId");
    QTest::newRow("no account") << 0;
    QTest::newRow("an account id without folders") << 42;
}

void TestSelectCustomFolderDialog::accountWithoutFoldersGivesZero()
{
    QFETCH(int, profileId);
    SelectCustomFolderDialog dialog(profileId);
    QCOMPARE(dialog.findChild<QComboBox *>("foldersComboBox")->count(), 0);
    QTest::mouseClick(dialog.findChild<QPushButton *>("okButton"), Qt::LeftButton);
    // A dialog's result starts at 0, which equals Rejected, so Accepted proves that OK was handled
    // although there was nothing to choose.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFolderId(), 0);
}

QTEST_MAIN(TestSelectCustomFolderDialog)
#include "tst_selectcustomfolderdialog.moc"

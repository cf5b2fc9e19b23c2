// The import-contacts prompt of the first start: its form, and the answer
// each way of leaving it gives.
#include "FormCheck.h"
#include "ImportContactsDialog.h"

#include <QAbstractButton>
#include <QtTest>

class TestImportContactsDialog : public QObject
{
    Q_OBJECT
private slots:
    void form_data();
    void form();
    void answers_data();
    void answers();
    void screenshot();
};

void TestImportContactsDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Imports Your Contacts");
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(425, 130));
    QTest::newRow("welcome text")
        << "label"
        << "text"
        << QVariant(
               QString::fromUtf8("Welcome to NorvaneMail \xe2\x80\x93 your own private network.  Congratulations on "
                                 "taking back your privacy.  Get started by Importing your Contacts information "
                                 "from Gmail or Yahoo Mail."));
    QTest::newRow("label of 9 points") << "label"
                                       << "pointSize" << QVariant(9);
    QTest::newRow("label wraps") << "label"
                                 << "wordWrap" << QVariant(true);
    QTest::newRow("import button") << "importBtn"
                                   << "text" << QVariant("Import Contacts");
    QTest::newRow("no button") << "noBtn"
                               << "text" << QVariant("No, thanks");
}

void TestImportContactsDialog::form()
{
    ImportContactsDialog dialog(nullptr);
    FormCheck::check(&dialog);
    // The buttons stand at the right, Import before "No, thanks".
    dialog.show();
    auto *import = dialog.findChild<QAbstractButton *>(QStringLiteral("importBtn"));
    auto *no = dialog.findChild<QAbstractButton *>(QStringLiteral("noBtn"));
    QVERIFY(import->x() < no->x());
    QVERIFY(import->x() > dialog.width() / 3);
}

void TestImportContactsDialog::answers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("Import Contacts accepts") << "importBtn" << int(QDialog::Accepted);
    QTest::newRow("No, thanks rejects") << "noBtn" << int(QDialog::Rejected);
    QTest::newRow("closing rejects") << "" << int(QDialog::Rejected);
}

void TestImportContactsDialog::answers()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QWidget parent;
    ImportContactsDialog dialog(&parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    dialog.setResult(-1);
    dialog.open();
    if (action.isEmpty())
        dialog.close();
    else
        dialog.findChild<QAbstractButton *>(action)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
}

void TestImportContactsDialog::screenshot()
{
    ImportContactsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("import-contacts-prompt")).isEmpty());
}

QTEST_MAIN(TestImportContactsDialog)
#include "tst_importcontactsdialog.moc"

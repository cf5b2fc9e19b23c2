// The new key-store password dialog: its form, and OK following what the
// user types (never text set from code).
#include "FormCheck.h"
#include "NewPasswordDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Checks that OK is enabled and disabled by what the user types, and that accepting hands out the
// typed password. Keys are sent to the field and the buttons are reached through the button box,
// as they have no names of their own in these tests. Each test builds a fresh dialog, where OK
// starts disabled.
class TestNewPasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void okFollowsTyping();
    void textFromCodeLeavesOkAlone();
    void okAcceptsTheTypedPassword();
};

void TestNewPasswordDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Enter password"));
    QTest::newRow("label") << "label"
                           << "text" << QVariant(QStringLiteral("Enter new password:"));
    QTest::newRow("field hides the password") << "passwordEdit"
                                              << "echoMode" << QVariant(int(QLineEdit::Password));
    QTest::newRow("buttons horizontal") << "buttonBox"
                                        << "orientation" << QVariant(int(Qt::Horizontal));
    QTest::newRow("buttons") << "buttonBox"
                             << "standardButtons" << QVariant(int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

void TestNewPasswordDialog::form()
{
    NewPasswordDialog dialog;
    FormCheck::check(&dialog);
    // The box creates the OK button itself, so its state is checked here and not by a table row.
    QVERIFY(!dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
}

void TestNewPasswordDialog::okFollowsTyping()
{
    NewPasswordDialog dialog;
    dialog.show();
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    // One letter enables OK, and Backspace, which empties the field again, disables it.
    QTest::keyClick(field, Qt::Key_A);
    QVERIFY(ok->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(!ok->isEnabled());
    // Enter on the empty field does not accept either.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
}

void TestNewPasswordDialog::textFromCodeLeavesOkAlone()
{
    NewPasswordDialog dialog;
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    // QLineEdit announces setText() with textChanged but not with textEdited, which is kept for
    // user edits. OK therefore stays disabled although the field has text, and clear() further
    // down leaves it enabled although the field is empty.
    field->setText(QStringLiteral("set by code"));
    QVERIFY(!ok->isEnabled());
    QTest::keyClick(field, Qt::Key_B);
    QVERIFY(ok->isEnabled());
    field->clear();
    QVERIFY(ok->isEnabled());
}

void TestNewPasswordDialog::okAcceptsTheTypedPassword()
{
    NewPasswordDialog dialog;
    dialog.show();
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QTest::keyClicks(field, QStringLiteral("new secret"));
    // Neither Accepted (1) nor Rejected (0), so a finished signal that never came shows up as -1.
    int result = -1;
    connect(&dialog, &QDialog::finished, this, [&](int code) { result = code; });
    QTest::mouseClick(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.password(), QStringLiteral("new secret"));
}

QTEST_MAIN(TestNewPasswordDialog)
#include "tst_newpassworddialog.moc"

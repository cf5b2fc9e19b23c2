// The key-mismatch dialog: its form, which answer each way of leaving it
// gives, and the upload choice that is offered only with a public key (a
// device without a key store for the account is told so, not of a mismatch).
#include "FormCheck.h"
#include "KeyActionDialog.h"
#include "LogCapture.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using Leave = std::function<void(KeyActionDialog &)>;
// Makes the function type known to Qt's meta-type system, so that answers_data() can keep a
// callable in a table column and answers() can fetch it again with QFETCH. The macro has to stand
// at namespace scope, after the alias and before the first use as a column type.
Q_DECLARE_METATYPE(Leave)

class TestKeyActionDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs the slots by name: form_data() runs first, then form() runs once for each row
    // it made. Renaming one half of a pair alone would part the test from its table.
    void form_data();
    void form();
    void pictureIsShown();
    void answers_data();
    void answers();
    void requestAction_data();
    void requestAction();
    void screenshot();
};

void TestKeyActionDialog::form_data()
{
    // The columns have to exist before the first newRow(). They come from FormCheck, so each row
    // streams its cells in that order and type: object name, property name, expected value as a
    // QVariant.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Key mismatch"));
    QTest::newRow("minimum size") << ""
                                  << "minimumSize" << QVariant(QSize(730, 256));
    QTest::newRow("maximum size") << ""
                                  << "maximumSize" << QVariant(QSize(780, 340));
    QTest::newRow("picture square") << "label_2"
                                    << "maximumSize" << QVariant(QSize(90, 90));
    QTest::newRow("picture fixed") << "label_2"
                                   << "minimumSize" << QVariant(QSize(90, 90));
    QTest::newRow("picture scaled") << "label_2"
                                    << "scaledContents" << QVariant(true);
    QTest::newRow("name placeholder") << "labelUserName"
                                      << "plainText" << QVariant(QStringLiteral("Email"));
    QTest::newRow("explanation")
        << "label"
        << "plainText"
        << QVariant(QStringLiteral(
               "The public key in your keystore doesn't match with the one on server. \nPlease choose action:"));
    QTest::newRow("explanation margin") << "label"
                                        << "margin" << QVariant(7);
    // Flags are turned into an int so that the QVariant holds a plain number. AlignLeading and
    // AlignLeft are the same bit in Qt, so the expected value is 0x01 | 0x20, that is 33.
    QTest::newRow("explanation top-left")
        << "label"
        << "alignment" << QVariant(int(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop));
    QTest::newRow("sync text") << "importRadioButton"
                               << "text"
                               << QVariant(QStringLiteral("Synchronize keystore (using local file or security cloud)"));
    QTest::newRow("sync checked") << "importRadioButton"
                                  << "checked" << QVariant(true);
    QTest::newRow("sync bold") << "importRadioButton"
                               << "bold" << QVariant(true);
    QTest::newRow("generate text") << "generateRadioButton"
                                   << "text"
                                   << QVariant(QStringLiteral(
                                          "Generate new key (new key pair will be generated and uploaded to server)"));
    QTest::newRow("generate unchecked") << "generateRadioButton"
                                        << "checked" << QVariant(false);
    QTest::newRow("generate bold") << "generateRadioButton"
                                   << "bold" << QVariant(true);
    // Children are found by their object name as a string, so the spelling here, in answers_data()
    // and in requestAction() has to match the form's letter for letter. The compiler can't notice
    // a difference.
    QTest::newRow("upload text") << "uploadRadionButton"
                                 << "text" << QVariant(QStringLiteral("Upload my current public key to server"));
    QTest::newRow("upload unchecked") << "uploadRadionButton"
                                      << "checked" << QVariant(false);
    QTest::newRow("upload bold") << "uploadRadionButton"
                                 << "bold" << QVariant(true);
    // Exclusivity is what makes a click on upload or generate clear the choice that is checked at
    // the start. The row without a choice in answers_data() has to switch it off before it can
    // uncheck the buttons.
    QTest::newRow("choices exclusive") << "uploadRadionButton"
                                       << "autoExclusive" << QVariant(true);
    QTest::newRow("continue text") << "applyButton"
                                   << "text" << QVariant(QStringLiteral("Continue"));
    QTest::newRow("continue default") << "applyButton"
                                      << "default" << QVariant(true);
    QTest::newRow("cancel text") << "cancelButton"
                                 << "text" << QVariant(QStringLiteral("Cancel"));
}

void TestKeyActionDialog::form()
{
    KeyActionDialog dialog;
    // A new dialog is built for each row. The check receives nothing but the dialog, so it takes
    // the object, property and expected value from the current row.
    FormCheck::check(&dialog);
    // The synchronise button is checked from the start, yet an unanswered dialog reports NoAction:
    // a checked choice becomes the action when Continue is pressed, not before.
    QCOMPARE(dialog.action(), KeyActionDialog::NoAction);
}

void TestKeyActionDialog::pictureIsShown()
{
    KeyActionDialog dialog;
    // The argument selects the overload that returns the pixmap by value instead of a pointer. A
    // label without a picture then gives a null pixmap, which the next line catches, for example
    // when the image resource is not found.
    const QPixmap picture = dialog.findChild<QLabel *>(QStringLiteral("label_2"))->pixmap(Qt::ReturnByValue);
    QVERIFY(!picture.isNull());
}

void TestKeyActionDialog::answers_data()
{
    // The enum values are stored as int, which needs no further type registration. In the result
    // column 0 is Rejected, 1 is Accepted and -1 means that the dialog has not finished.
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("result");

    // This builds actions rather than clicking: click("applyButton") returns a function that
    // presses that button on whichever dialog it is given later. The name is kept as a bare
    // pointer, which holds because the callers pass string literals, and those outlive this
    // function.
    const auto click = [](const char *name) {
        return [name](KeyActionDialog &dialog) {
            QTest::mouseClick(dialog.findChild<QAbstractButton *>(QLatin1String(name)), Qt::LeftButton);
        };
    };
    QTest::newRow("Continue without a change synchronises")
        << Leave(click("applyButton")) << int(KeyActionDialog::SyncKeystore) << int(QDialog::Accepted);
    // The helper is captured by copy because it is a local of this function, which has returned by
    // the time answers() runs the row. The choice has to be clicked before Continue, since
    // Continue closes the dialog.
    QTest::newRow("generate then Continue") << Leave([click](KeyActionDialog &dialog) {
        click("generateRadioButton")(dialog);
        click("applyButton")(dialog);
    }) << int(KeyActionDialog::GenerateKeyPair)
                                            << int(QDialog::Accepted);
    QTest::newRow("upload then Continue") << Leave([click](KeyActionDialog &dialog) {
        click("uploadRadionButton")(dialog);
        click("applyButton")(dialog);
    }) << int(KeyActionDialog::UploadPublicKey)
                                          << int(QDialog::Accepted);
    QTest::newRow("Cancel button") << Leave(click("cancelButton")) << int(KeyActionDialog::Cancel)
                                   << int(QDialog::Rejected);
    QTest::newRow("window close button") << Leave([](KeyActionDialog &dialog) { dialog.close(); })
                                         << int(KeyActionDialog::Cancel) << int(QDialog::Rejected);
    // Escape, the Cancel button and the window's close button end with the same Rejected result.
    // Just action() tells them apart: Cancel for the two buttons, NoAction for Escape.
    QTest::newRow("Escape answers no action")
        << Leave([](KeyActionDialog &dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); })
        << int(KeyActionDialog::NoAction) << int(QDialog::Rejected);
    QTest::newRow("Continue with no choice checked stays open") << Leave([click](KeyActionDialog &dialog) {
        for (QRadioButton *button : dialog.findChildren<QRadioButton *>()) {
            // The order matters: Qt refuses to uncheck the checked button of an exclusive group,
            // so exclusivity goes first. With all three cleared, Continue finds no choice, and the
            // row expects NoAction and a dialog that is still open.
            button->setAutoExclusive(false);
            button->setChecked(false);
        }
        click("applyButton")(dialog);
    }) << int(KeyActionDialog::NoAction) << -1;
}

void TestKeyActionDialog::answers()
{
    QFETCH(Leave, leave);
    QFETCH(int, action);
    QFETCH(int, result);

    KeyActionDialog dialog;
    // This value is neither Accepted nor Rejected, so it survives as "not finished" if the signal
    // never comes. The connection is made before the dialog is left, otherwise the code would be
    // missed.
    int finished = -1;
    connect(&dialog, &QDialog::finished, this, [&](int code) { finished = code; });
    dialog.show();
    // The clicks and keys of the row are sent to a window that is really on screen. Waiting here
    // also gives the visibility check at the end its meaning, since the dialog was surely visible
    // before it was left.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    leave(dialog);
    QCOMPARE(int(dialog.action()), action);
    QCOMPARE(finished, result);
    // Ties visibility to the result: a row expecting 0 or 1 wants the dialog hidden, and the row
    // expecting -1 wants it still showing.
    QCOMPARE(dialog.isVisible(), result == -1);
}

void TestKeyActionDialog::requestAction_data()
{
    QTest::addColumn<bool>("canUpload");
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // This is the same wording as the explanation row of form_data(), with the blank before the
    // line break. A change to the dialog's text has to be made in both places.
    const QString mismatch = "The public key in your keystore doesn't match with the one on server. \nPlease "
                             "choose action:";
    // A new device: no key store here yet, and that is what it says.
    const QString noKeyStore = "There is no key store for this account on this device yet.\nThe server holds a "
                               "public key of this account.\nPlease choose action:";
    QTest::newRow("with a public key the upload is offered") << true << true << "Key mismatch" << mismatch;
    QTest::newRow("without a key store only two choices, and no mismatch said")
        << false << true << "No key store on this device" << noKeyStore;
    QTest::newRow("without a parent it still asks") << true << false << "Key mismatch" << mismatch;
}

void TestKeyActionDialog::requestAction()
{
    QFETCH(bool, canUpload);
    QFETCH(bool, withParent);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QWidget parent;
    QString shownTitle;
    QString shownText;
    // The capture starts before requestAction() is called, so it also sees what is logged while
    // the dialog is being created.
    LogCapture log;
    QString shownName;
    QString shownStyle;
    // Starts as the opposite of what the row expects, so the comparison fails if the callback
    // below never gets to read the real value. With canUpload true, for instance, it starts false.
    bool uploadVisible = !canUpload;
    QWidget *dialogParent = &parent;
    // requestAction() blocks until the dialog is left, so the answer is queued first. The zero
    // timer fires once the dialog's own event loop runs, when the dialog is the active modal
    // widget. Capturing by reference holds because this function is still waiting in the call at
    // that time.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<KeyActionDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialogParent = dialog->parentWidget();
        auto *name = dialog->findChild<QLabel *>(QStringLiteral("labelUserName"));
        shownName = name->text();
        shownStyle = name->styleSheet();
        shownTitle = dialog->windowTitle();
        shownText = FormCheck::read(dialog, QStringLiteral("label"), QStringLiteral("plainText")).toString();
        // Visibility has to be read while the dialog is open: a child of a hidden window is not
        // visible in Qt, so after the call the answer would be false for both kinds of row.
        uploadVisible = dialog->findChild<QRadioButton *>(QStringLiteral("uploadRadionButton"))->isVisible();
        // Generate is clicked because it is not the choice checked at the start and is offered
        // with or without upload. The returned action therefore proves that the user's click was
        // passed on.
        QTest::mouseClick(dialog->findChild<QRadioButton *>(QStringLiteral("generateRadioButton")), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
    });
    // Markup in the name is shown as typed.
    const QString name = QStringLiteral("Alice <b>Smith</b>");
    const KeyActionDialog::Action action
        = KeyActionDialog::requestAction(withParent ? &parent : nullptr, name, canUpload);

    QCOMPARE(action, KeyActionDialog::GenerateKeyPair);
    QCOMPARE(dialogParent, withParent ? &parent : nullptr);
    QCOMPARE(shownName, name);
    QCOMPARE(shownStyle, QStringLiteral("font-size:12pt; font-weight:600;"));
    QCOMPARE(uploadVisible, canUpload);
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownText, text);
    // A null parent is logged as critical exactly once, but it doesn't stop the dialog: the same
    // row has already required the title, the text and the chosen action.
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("parent widget is null")).size(), withParent ? 0 : 1);
}

void TestKeyActionDialog::screenshot()
{
    KeyActionDialog dialog;
    dialog.setUserName(QStringLiteral("alice@norvanemail.com"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("KeyActionDialog")).isEmpty());

    KeyActionDialog newDevice;
    newDevice.setUserName(QStringLiteral("alice@norvanemail.com"));
    // A dialog built directly needs both setters to reach the state that requestAction() gets from
    // canUpload being false: no upload choice, and the wording for a missing key store.
    newDevice.setUploadAllowed(false);
    newDevice.setLocalKeyPresent(false);
    newDevice.show();
    QVERIFY(QTest::qWaitForWindowExposed(&newDevice));
    QVERIFY(!FormCheck::screenshot(&newDevice, QStringLiteral("KeyActionDialog-no-key-store")).isEmpty());
}

// Supplies main() with an application object and runs the private slots in their declared order.
// The moc file included after it is needed because the Q_OBJECT class is defined in this source
// file instead of a header.
QTEST_MAIN(TestKeyActionDialog)
#include "tst_keyactiondialog.moc"

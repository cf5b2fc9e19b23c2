/*
 * Drives the message-box prompt through real widgets and an event loop, with no mocks. A table
 * supplies the buttons offered, the simulated user action and the expected answer and labels; one
 * test body runs once per row. As asking blocks until the box closes, the user's part is scheduled
 * beforehand and reports what it saw through shared locals. A separate test checks which windows
 * get closed on request.
 */
#include "MessageBoxEnginePrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// The message-box form of the engine's prompt: the button the user presses
// comes back; closing the box answers its escape button.
class tst_MessageBoxEnginePrompt : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void closesModalWindows();
};

// QFETCH and addColumn carry values through QVariant, so both types must be known to the meta-type
// system.
Q_DECLARE_METATYPE(EnginePrompt::Buttons)
Q_DECLARE_METATYPE(EnginePrompt::Button)

void tst_MessageBoxEnginePrompt::answers_data()
{
    QTest::addColumn<EnginePrompt::Buttons>("buttons");
    QTest::addColumn<int>("press"); // a QMessageBox::StandardButton, or 0 for Escape
    QTest::addColumn<EnginePrompt::Button>("answer");
    QTest::addColumn<QString>("texts");
    const EnginePrompt::Buttons retryCancel = EnginePrompt::Retry | EnginePrompt::Cancel;
    const EnginePrompt::Buttons yesNo = EnginePrompt::Yes | EnginePrompt::No;
    QTest::newRow("Retry pressed") << retryCancel << int(QMessageBox::Retry) << EnginePrompt::Retry << "Retry,Cancel";
    QTest::newRow("Escape on Retry/Cancel is Cancel") << retryCancel << 0 << EnginePrompt::Cancel << "Retry,Cancel";
    QTest::newRow("Yes pressed") << yesNo << int(QMessageBox::Yes) << EnginePrompt::Yes << "&Yes,&No";
    QTest::newRow("Escape on Yes/No is No") << yesNo << 0 << EnginePrompt::No << "&Yes,&No";
}

void tst_MessageBoxEnginePrompt::answers()
{
    QFETCH(EnginePrompt::Buttons, buttons);
    QFETCH(int, press);
    QFETCH(EnginePrompt::Button, answer);
    QFETCH(QString, texts);
    QString seenTitle;
    QString seenText;
    QStringList seenButtons;
    // Must be queued before ask(): the zero timeout fires only once the box's own event loop is
    // running. Capturing by reference works because the locals outlive that loop.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Title, text and labels are copied before the click or key press dismisses the box.
        seenTitle = box->windowTitle();
        seenText = box->text();
        for (QAbstractButton *b : box->buttons())
            seenButtons << b->text();
        if (press)
            box->button(QMessageBox::StandardButton(press))->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    MessageBoxEnginePrompt prompt;
    QCOMPARE(prompt.ask(EnginePrompt::Warning, "Failed to add account", "text", buttons), answer);
    QCOMPARE(seenTitle, QStringLiteral("Failed to add account"));
    QCOMPARE(seenText, QStringLiteral("text"));
    // Button order varies by platform, so both lists are sorted: "&Yes,&No" is compared as "&No",
    // "&Yes".
    seenButtons.sort();
    QStringList expected = texts.split(',');
    expected.sort();
    QCOMPARE(seenButtons, expected);
}

void tst_MessageBoxEnginePrompt::closesModalWindows()
{
    QWidget modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    // The control case: a visible non-modal window has to survive the call.
    QWidget plain;
    plain.show();
    MessageBoxEnginePrompt().closeModalWindows();
    QVERIFY(!modal.isVisible());
    QVERIFY(plain.isVisible());
}

QTEST_MAIN(tst_MessageBoxEnginePrompt)
#include "tst_messageboxengineprompt.moc"

/*
 * Tests the small chooser dialog that leads to the export and import wizards. Each test creates
 * the dialog as a child of a plain widget standing in for the main window, picks a radio button,
 * closes the dialog in some way and then looks for wizards below that widget. A store with two
 * accounts, the started manager and the scripted prompt are set up once and shared by all tests.
 * Dialogs and wizards delete themselves after closing, so guarded pointers and retried checks
 * follow their lifetime.
 */
#include "../transfer/ExportFixture.h"
#include "ExportDataWizard.h"
#include "FormCheck.h"
#include "ImportDataWizard.h"
#include "Manager.h"
#include "ScriptedPrompt.h"
#include "SelectActionDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QWizard>
#include <QtTest>

using namespace ExportTest;

class TestSelectActionDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void form();
    void closingOpensNothing_data();
    void closingOpensNothing();
    void okOpensChosenWizard_data();
    void okOpensChosenWizard();
    void wizardStartsAtTheAccountWorkedIn_data();
    void wizardStartsAtTheAccountWorkedIn();

private:
    // findChildren searches all levels, so a wizard is found wherever it hangs below the given
    // widget.
    QList<QWizard *> wizardsOf(QWidget *parent) const { return parent->findChildren<QWizard *>(); }

    Store *m_store = nullptr;
    Manager *m_manager = nullptr;
    ScriptedPrompt m_prompt;
    // Id of the second account, the one that is not first in the list and so tells a preselection
    // from the default.
    int m_bob = 0;
};

// The accounts are added before the manager is first asked for, so they exist when it starts. The
// test goes on only after the started signal, with up to 20 seconds allowed.
void TestSelectActionDialog::initTestCase()
{
    m_store = new Store;
    m_store->addProfile("ann@norvane.example", "Ann", "Lee");
    m_bob = m_store->addProfile("bob@norvane.example", "Bob", "Roe");
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
    UserPrompt::install(&m_prompt);
}

void TestSelectActionDialog::cleanupTestCase()
{
    // Taken down in reverse order of the setup: the prompt first, then the manager, and last the
    // store created before it.
    UserPrompt::install(nullptr);
    delete m_manager;
    delete m_store;
}

void TestSelectActionDialog::form()
{
    QWidget mainWindow;
    auto *dialog = new SelectActionDialog(&mainWindow);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->windowTitle(), QString("Import/Export"));
    QCOMPARE(dialog->size(), QSize(382, 143));
    QCOMPARE(dialog->findChild<QGroupBox *>("groupBox")->title(), QString("Actions"));
    const QStringList names { "radioExportData", "radioImportData", "radioImportExternalMessages" };
    const QStringList texts { "Export account data", "Import account data", "Import messages from external account" };
    for (int i = 0; i < names.size(); ++i) {
        auto *radio = dialog->findChild<QRadioButton *>(names[i]);
        QVERIFY2(radio, qPrintable(names[i]));
        QCOMPARE(radio->text(), texts[i]);
        QCOMPARE(radio->isChecked(), i == 0);
    }
    // One choice at a time.
    dialog->findChild<QRadioButton *>("radioImportData")->click();
    QVERIFY(!dialog->findChild<QRadioButton *>("radioExportData")->isChecked());
    dialog->findChild<QRadioButton *>("radioExportData")->click();
    dialog->show();
    QVERIFY(!FormCheck::screenshot(dialog, "data-transfer-chooser").isEmpty());
    // Delete on close acts only when a window is closed, and this dialog never is, so it is
    // deleted by hand.
    delete dialog;
}

void TestSelectActionDialog::closingOpensNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape key") << "escape";
    QTest::newRow("window close") << "close";
}

void TestSelectActionDialog::closingOpensNothing()
{
    QFETCH(QString, how);
    QWidget mainWindow;
    // QPointer becomes null when the dialog is deleted. That deletion happens in the event loop
    // after closing, which is why the check below is retried.
    QPointer<SelectActionDialog> dialog = new SelectActionDialog(&mainWindow);
    // A choice other than the default is pending, so the test also shows that a selection alone
    // opens nothing.
    dialog->findChild<QRadioButton *>("radioImportData")->click();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (how == "cancel")
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(wizardsOf(&mainWindow).isEmpty());
}

void TestSelectActionDialog::okOpensChosenWizard_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("wizardClass");
    // An empty radio name means no button is clicked and the preset choice is used.
    QTest::newRow("default opens the export wizard") << QString() << "ExportDataWizard";
    QTest::newRow("export choice") << "radioExportData"
                                   << "ExportDataWizard";
    QTest::newRow("archive import choice") << "radioImportData"
                                           << "ImportDataWizard";
    QTest::newRow("external messages choice") << "radioImportExternalMessages"
                                              << "ImportMessagesWizard";
}

void TestSelectActionDialog::okOpensChosenWizard()
{
    QFETCH(QString, radio);
    QFETCH(QString, wizardClass);
    QWidget mainWindow;
    QPointer<SelectActionDialog> dialog = new SelectActionDialog(&mainWindow);
    if (!radio.isEmpty()) {
        // Move away first, so the row's own click is what picks the choice.
        const QString away = radio == "radioImportExternalMessages" ? "radioImportData" : "radioImportExternalMessages";
        // For the export row, for example, the choice goes from export to external messages and
        // back, as clicking the button that is already checked would prove nothing.
        dialog->findChild<QRadioButton *>(away)->click();
        dialog->findChild<QRadioButton *>(radio)->click();
    }
    // Connected before the click, so the signal cannot be missed.
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    dialog->show();
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QTRY_VERIFY(dialog.isNull());

    // The wizard belongs to the main window and outlives the chooser.
    const QList<QWizard *> wizards = wizardsOf(&mainWindow);
    QCOMPARE(wizards.size(), 1);
    QPointer<QWizard> wizard = wizards.first();
    // Compared by class name, so one column can cover all three wizards.
    QCOMPARE(QString(wizard->metaObject()->className()), wizardClass);
    QCOMPARE(wizard->parentWidget(), &mainWindow);
    QVERIFY(wizard->isVisible());
    QVERIFY(wizard->testAttribute(Qt::WA_DeleteOnClose));

    // Closing it deletes it.
    m_prompt.answerYes = true;
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

void TestSelectActionDialog::wizardStartsAtTheAccountWorkedIn_data()
{
    QTest::addColumn<QString>("radio");
    QTest::newRow("export: the account of the tree") << "radioExportData";
    QTest::newRow("archive import: the account of the tree") << "radioImportData";
}

void TestSelectActionDialog::wizardStartsAtTheAccountWorkedIn()
{
    // The second account is the one selected in the main window's tree: the
    // wizard opens on it, not on the first account.
    QFETCH(QString, radio);
    QWidget mainWindow;
    QPointer<SelectActionDialog> dialog = new SelectActionDialog(&mainWindow);
    // The id has to be handed over before OK is clicked, since that click opens the wizard.
    dialog->setProfileId(m_bob);
    dialog->findChild<QRadioButton *>(radio)->click();
    dialog->show();
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
    const QList<QWizard *> wizards = wizardsOf(&mainWindow);
    QCOMPARE(wizards.size(), 1);
    QPointer<QWizard> wizard = wizards.first();
    auto *accounts = wizard->findChild<QComboBox *>(QStringLiteral("comboBox"));
    QVERIFY(accounts);
    // Both accounts are offered, so showing the second one is a real selection and not the only
    // entry left.
    QCOMPARE(accounts->count(), 2);
    QCOMPARE(accounts->currentText(), QStringLiteral("bob@norvane.example"));
    m_prompt.answerYes = true;
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

QTEST_MAIN(TestSelectActionDialog)
#include "tst_selectactiondialog.moc"

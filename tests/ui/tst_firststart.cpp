// The first-start sequence of the main window with the real dialogs: the
// service-account dialog in its Later mode, the import-contacts prompt, the
// contacts-import wizard and the invitation wizard, each answered through
// the prompt seam. The prompt is answered by its own buttons.
#include "FormCheck.h"
#include "ImportContactsDialog.h"
#include "ImportContactsWizard.h"
#include "InviteContactsWizard.h"
#include "LogCapture.h"
#include "MainWindowFixture.h"
#include "NamedLogger.h"
#include "NorvaneAccountDialog.h"
#include "UserSettingsFile.h"
#include "WelcomeWizardPage.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace WindowFixture;

namespace {

// Removes the per-user folders: the next start is the user's first.
void freshStore(WindowPrompt *prompt)
{
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    UserPrompt::install(prompt);
    MainWindow::setTrayProbe(&noTray);
}

bool firstStartPending()
{
    QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(UserSettingsFile::firstStartKey), true).toBool();
}

// Opens the dialog the way exec() would, presses the named button (or closes
// the dialog when the name is empty) and gives back what it was left with.
int pressButton(QDialog *dialog, const QString &name)
{
    dialog->setResult(-1);
    dialog->open();
    if (name.isEmpty())
        dialog->close();
    else
        dialog->findChild<QAbstractButton *>(name)->click();
    return dialog->isVisible() ? -1 : dialog->result();
}

} // namespace

class TestFirstStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sequence_data();
    void sequence();
    void onlyOnTheFirstStart();

private:
    WindowPrompt m_prompt;
};

void TestFirstStart::initTestCase()
{
    LoggerRegistry::instance().logger(QStringLiteral("MainWindow"))->setLevel(int(LogLevel::DEBUG));
}

void TestFirstStart::sequence_data()
{
    // The answer to the account dialog, the button pressed in the prompt
    // (empty: the prompt closed), the import wizard's result.
    QTest::addColumn<int>("account");
    QTest::addColumn<QString>("promptButton");
    QTest::addColumn<int>("import");
    QTest::addColumn<QStringList>("asked");
    const int yes = QDialog::Accepted;
    const int no = QDialog::Rejected;
    QTest::newRow("Later: nothing more") << no << "importBtn" << yes << QStringList { "NorvaneAccountDialog" };
    QTest::newRow("No, thanks: no wizard")
        << yes << "noBtn" << yes << QStringList { "NorvaneAccountDialog", "ImportContactsDialog" };
    QTest::newRow("closing the prompt: no wizard")
        << yes << "" << yes << QStringList { "NorvaneAccountDialog", "ImportContactsDialog" };
    QTest::newRow("import cancelled: no invitation wizard")
        << yes << "importBtn" << no
        << QStringList { "NorvaneAccountDialog", "ImportContactsDialog", "ImportContactsWizard" };
    QTest::newRow("import finished: the invitation wizard")
        << yes << "importBtn" << yes
        << QStringList { "NorvaneAccountDialog", "ImportContactsDialog", "ImportContactsWizard",
               "InviteContactsWizard" };
}

void TestFirstStart::sequence()
{
    QFETCH(int, account);
    QFETCH(QString, promptButton);
    QFETCH(int, import);
    QFETCH(QStringList, asked);
    m_prompt.reset();
    freshStore(&m_prompt);
    QStringList laterTexts;
    QList<QWidget *> parents;
    int invitePages = 0;
    m_prompt.onDialog = [&](QDialog *dialog) -> int {
        parents << dialog->parentWidget();
        if (auto *accountDialog = qobject_cast<NorvaneAccountDialog *>(dialog)) {
            laterTexts << accountDialog->findChild<QPushButton *>(QStringLiteral("cancelPushButton"))->text();
            return account;
        }
        if (qobject_cast<ImportContactsDialog *>(dialog))
            return pressButton(dialog, promptButton);
        if (qobject_cast<ImportContactsWizard *>(dialog))
            return import;
        if (auto *invite = qobject_cast<InviteContactsWizard *>(dialog)) {
            // The real wizard: "Not Now" and Finish close it at once.
            invitePages = invite->pageIds().size();
            invite->show();
            invite->welcomeWizardPage()->findChild<QRadioButton *>(QStringLiteral("noRadioButton"))->click();
            invite->button(QWizard::FinishButton)->click();
            return invite->result();
        }
        return QDialog::Rejected;
    };
    LogCapture log;
    auto window = startedWindow();
    QVERIFY(window);

    QCOMPARE(m_prompt.dialogs, asked);
    QCOMPARE(laterTexts, QStringList({ "Later" }));
    // The prompt stands over the main window; the wizards have no parent.
    for (int i = 0; i < parents.size(); ++i)
        QCOMPARE(parents.at(i), asked.at(i) == "ImportContactsDialog" ? window.get() : nullptr);
    QCOMPARE(invitePages, asked.size() == 4 ? 4 : 0);
    QCOMPARE(log.linesWith(QStringLiteral("contacts importer done successfully")).size(), asked.size() == 4 ? 1 : 0);
    QVERIFY(!firstStartPending());
}

void TestFirstStart::onlyOnTheFirstStart()
{
    m_prompt.reset();
    freshStore(&m_prompt);
    QVERIFY(firstStartPending());
    m_prompt.onDialog = [](QDialog *) { return int(QDialog::Rejected); };
    {
        auto window = startedWindow();
        QVERIFY(window);
    }
    QCOMPARE(m_prompt.dialogs, QStringList({ "NorvaneAccountDialog" }));
    QVERIFY(!firstStartPending());

    // Still no account, but the first start is over.
    m_prompt.dialogs.clear();
    auto window = startedWindow();
    QVERIFY(window);
    QCOMPARE(m_prompt.dialogs, QStringList());
    QVERIFY(!firstStartPending());
}

QTEST_MAIN(TestFirstStart)
#include "tst_firststart.moc"

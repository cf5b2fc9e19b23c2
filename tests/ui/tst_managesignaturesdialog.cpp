// The signature manager against a real store: its states, pictures copied
// into the file store and named by relative paths, the per-account default
// choices written by OK, deletion and renaming.
#include "ComposerFixture.h"
#include "ManageSignaturesDialog.h"
#include "SignatureNameDialog.h"
#include "WysiwygEditor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QtPlugin>

// Runs the signature dialog against one real store that is built once and kept for the whole run.
// The tests form a chain and depend on their declaration order: the first creates the two
// signatures, later ones leave a picture or default choices for the next, and near the end one
// signature is deleted and the other renamed. A single test picked from the middle therefore lacks
// its starting data. init() resets only the prompt, which answers the dialog's questions and
// nested dialogs. The import registers the statically linked WebKit plugin.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

class tst_ManageSignaturesDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void withoutSignatures();
    void opensOnTheFirstSignature();
    void pictureIsStoredOnce();
    void removedPictureGoesWithItsFile();
    void pictureInTwoSignaturesKeepsTheOthersFile();
    void okWritesOnlyTheTwoDefaults();
    void cancelWritesNoDefaults();
    void deletingADefaultSignatureLeavesNone();
    void renameShowsEverywhere();
    void enterDoesNotClose();

private:
    int addSignature(const QString &name, const QString &html);
    QStringList comboTexts(ManageSignaturesDialog &dialog, const char *name);
    void selectRow(ManageSignaturesDialog &dialog, int row);
    void setBody(ManageSignaturesDialog &dialog, const QString &html);

    // Shared by all tests and installed by address, so it has to live until cleanupTestCase()
    // takes it out again.
    ComposerPrompt m_prompt;
    // Ids given by the store, set at the end of withoutSignatures() and used by every later test.
    // Zero stands for no signature, as it does in the combo boxes.
    int m_work = 0;
    int m_home = 0;
    QString m_logo;
};

using namespace ComposerFixture;

void tst_ManageSignaturesDialog::initTestCase()
{
    build();
    // The content is plain text and not a real image. That is enough, since the tests compare the
    // stored copy byte for byte and never look at a rendered picture.
    m_logo = writeFile(QDir::currentPath() + "/pictures/logo.png", "PNG-LOGO-BYTES");
    UserPrompt::install(&m_prompt);
}

void tst_ManageSignaturesDialog::cleanupTestCase()
{
    // Uninstalled first, so that nothing can reach the prompt through a stale pointer once this
    // object is gone.
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

void tst_ManageSignaturesDialog::init()
{
    // The prompt keeps its state between tests, so a recorded question or an onExec hook left by
    // one test would otherwise affect the next.
    m_prompt.asked.clear();
    m_prompt.answers.clear();
    m_prompt.answerYes = true;
    m_prompt.onExec = nullptr;
}

// addSignature() gets a pointer and fills in the new id, which is why the id is read only after
// the call. A failure ends the whole run through qFatal(), because QVERIFY returns without a value
// and cannot be used in a function that returns one.
int tst_ManageSignaturesDialog::addSignature(const QString &name, const QString &html)
{
    Signature signature;
    signature.setName(name);
    signature.setHtml(html);
    if (!Manager::instance()->addSignature(&signature))
        qFatal("cannot add a signature");
    return signature.id();
}

QStringList tst_ManageSignaturesDialog::comboTexts(ManageSignaturesDialog &dialog, const char *name)
{
    auto *combo = child<QComboBox>(&dialog, name);
    QStringList texts;
    // Joins the text and the id so that one comparison covers both: a signature Work with id 1
    // gives "Work=1". An entry without data would also read as 0, like "(None)=0".
    for (int i = 0; i < combo->count(); ++i)
        texts << QStringLiteral("%1=%2").arg(combo->itemText(i)).arg(combo->itemData(i).toInt());
    return texts;
}

void tst_ManageSignaturesDialog::selectRow(ManageSignaturesDialog &dialog, int row)
{
    auto *list = child<QListView>(&dialog, "signaturesListView");
    // Moves the current index and the selection together, as a click on the row would.
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

void tst_ManageSignaturesDialog::setBody(ManageSignaturesDialog &dialog, const QString &html)
{
    auto *editor = dialog.findChild<WysiwygEditor *>();
    // The base address is the file store, so relative picture paths in the html resolve to stored
    // files.
    editor->setHtml(html, QUrl::fromLocalFile(Utils::filesDir()));
}

void tst_ManageSignaturesDialog::withoutSignatures()
{
    ManageSignaturesDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Signature Manager"));
    QCOMPARE(child<QListView>(&dialog, "signaturesListView")->model()->rowCount(), 0);
    QVERIFY(!child<QGroupBox>(&dialog, "groupBoxEditSignature")->isEnabled());
    // Passing the name as the message tells which of the three buttons failed.
    for (const char *name : { "deleteSignatureButton", "renameSignatureButton", "saveSignatureButton" })
        QVERIFY2(!child<QPushButton>(&dialog, name)->isEnabled(), name);
    QVERIFY(child<QPushButton>(&dialog, "newSignatureButton")->isEnabled());
    QCOMPARE(comboTexts(dialog, "comboBoxNewMessages"), QStringList { "(None)=0" });
    QCOMPARE(comboTexts(dialog, "comboBoxRepliesForwards"), QStringList { "(None)=0" });
    QCOMPARE(comboTexts(dialog, "comboBoxAccountEmail"),
        (QStringList {
            QStringLiteral("alice@x.org=%1").arg(ids().alice), QStringLiteral("carol@y.org=%1").arg(ids().carol) }));

    // Added only after the checks on the empty store. Work comes first, so it is row 0 and Home is
    // row 1 in every later test.
    m_work = addSignature("Work", "<p>Alice at work</p>");
    m_home = addSignature("Home", "<p>Alice at home</p>");
}

void tst_ManageSignaturesDialog::opensOnTheFirstSignature()
{
    ManageSignaturesDialog dialog;
    auto *list = child<QListView>(&dialog, "signaturesListView");
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("Work"));
    QVERIFY(child<QGroupBox>(&dialog, "groupBoxEditSignature")->isEnabled());
    auto *editor = dialog.findChild<WysiwygEditor *>();
    // The editor loads its content asynchronously, so the text is polled for.
    QTRY_VERIFY(editor->toPlainText().contains("Alice at work"));
    // Gives late change notifications time to arrive. Loading a signature must not count as an
    // edit, so Save has to be disabled even after this wait.
    QTest::qWait(50);
    QVERIFY(!child<QPushButton>(&dialog, "saveSignatureButton")->isEnabled());
    QCOMPARE(comboTexts(dialog, "comboBoxNewMessages"),
        (QStringList { "(None)=0", QStringLiteral("Work=%1").arg(m_work), QStringLiteral("Home=%1").arg(m_home) }));
}

// The relative path of the one picture in the stored html of a signature.
static QString storedPictureSource(int signatureId)
{
    const QString html = Manager::instance()->signature(signatureId).html();
    // A stored path is two one-digit folders and a file name that begins with the same two digits,
    // for example 3/f/3f followed by 34 more characters. The back references enforce that
    // repetition, and 2 + 34 = 36 is the length of a UUID with hyphens. An absolute file address
    // does not match, so the function then returns an empty string.
    static const QRegularExpression source(QStringLiteral("src=\"(([0-9a-f])/([0-9a-f])/\\2\\3[0-9a-f-]{34})\""));
    const QRegularExpressionMatch match = source.match(html);
    return match.hasMatch() ? match.captured(1) : QString();
}

void tst_ManageSignaturesDialog::pictureIsStoredOnce()
{
    ManageSignaturesDialog dialog;
    setBody(dialog, QStringLiteral("<p>Work <img src=\"%1\"></p>").arg(QUrl::fromLocalFile(m_logo).toString()));
    // The slot is called directly, so saving does not depend on whether the button is enabled at
    // that moment.
    dialog.onSaveSignatureButtonClicked();

    const QString relative = storedPictureSource(m_work);
    QVERIFY2(!relative.isEmpty(), qPrintable(Manager::instance()->signature(m_work).html()));
    // The original's absolute path must be gone from the html, or the signature would break once
    // the user moves that file.
    QVERIFY(!Manager::instance()->signature(m_work).html().contains(m_logo));
    QList<SignatureImage> images = Manager::instance()->signatureImagesList(m_work);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.first().name(), QStringLiteral("logo.png"));
    QCOMPARE(images.first().relativeFilePath(), relative);
    QFile stored(Utils::filesDirFilePath(relative));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("PNG-LOGO-BYTES"));

    // Saved again in the same run: no second copy, no second record.
    const int filesBefore = QDir(Utils::filesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    dialog.onSaveSignatureButtonClicked();
    QCOMPARE(Manager::instance()->signatureImagesList(m_work).size(), 1);
    QCOMPARE(storedPictureSource(m_work), relative);
    QCOMPARE(QDir(Utils::filesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), filesBefore);

    // Opened again, the relative source is a stored file and is left alone.
    ManageSignaturesDialog again;
    again.onSaveSignatureButtonClicked();
    QCOMPARE(Manager::instance()->signatureImagesList(m_work).size(), 1);
    QCOMPARE(storedPictureSource(m_work), relative);
}

void tst_ManageSignaturesDialog::removedPictureGoesWithItsFile()
{
    // Relies on the picture left by pictureIsStoredOnce(). The path is read before saving, because
    // afterwards the html no longer contains it.
    const QString relative = storedPictureSource(m_work);
    QVERIFY(QFile::exists(Utils::filesDirFilePath(relative)));
    ManageSignaturesDialog dialog;
    setBody(dialog, QStringLiteral("<p>Work without picture</p>"));
    dialog.onSaveSignatureButtonClicked();
    QVERIFY(Manager::instance()->signatureImagesList(m_work).isEmpty());
    QVERIFY(!QFile::exists(Utils::filesDirFilePath(relative)));
}

void tst_ManageSignaturesDialog::pictureInTwoSignaturesKeepsTheOthersFile()
{
    const QString logo = QStringLiteral("<p>sig <img src=\"%1\"></p>").arg(QUrl::fromLocalFile(m_logo).toString());
    ManageSignaturesDialog dialog;
    // The row is chosen before the body is set, since a save goes to the current signature.
    selectRow(dialog, 0);
    setBody(dialog, logo);
    dialog.onSaveSignatureButtonClicked();
    selectRow(dialog, 1);
    setBody(dialog, logo);
    dialog.onSaveSignatureButtonClicked();
    const QString work = storedPictureSource(m_work);
    // The two paths are not compared with each other: whether the signatures share a file or have
    // one each is left open. What counts is that Home's file survives.
    const QString home = storedPictureSource(m_home);
    QVERIFY(!work.isEmpty());
    QVERIFY(!home.isEmpty());
    QCOMPARE(Manager::instance()->signatureImagesList(m_home).size(), 1);

    selectRow(dialog, 0);
    setBody(dialog, QStringLiteral("<p>no picture</p>"));
    dialog.onSaveSignatureButtonClicked();
    QVERIFY(Manager::instance()->signatureImagesList(m_work).isEmpty());
    QCOMPARE(Manager::instance()->signatureImagesList(m_home).size(), 1);
    // A record alone would not be enough; the file that Home's html points to must still exist
    // after Work has dropped the same picture.
    QVERIFY(QFile::exists(Utils::filesDirFilePath(home)));
    QCOMPARE(storedPictureSource(m_home), home);
}

void tst_ManageSignaturesDialog::okWritesOnlyTheTwoDefaults()
{
    ManageSignaturesDialog dialog;
    // The account is chosen first, because the two boxes show and change the defaults of the
    // selected account.
    dialog.selectProfile(ids().alice);
    auto *newMessages = child<QComboBox>(&dialog, "comboBoxNewMessages");
    auto *replies = child<QComboBox>(&dialog, "comboBoxRepliesForwards");
    newMessages->setCurrentIndex(newMessages->findData(m_work));
    replies->setCurrentIndex(replies->findData(m_home));

    // Meanwhile the account's name changes elsewhere.
    Profile renamed = Manager::instance()->profile(ids().alice);
    renamed.setProfileName(QStringLiteral("Alice renamed"));
    QVERIFY(Manager::instance()->editProfile(renamed));

    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    const Profile stored = Manager::instance()->profile(ids().alice);
    QCOMPARE(stored.profileName(), QStringLiteral("Alice renamed"));
    QCOMPARE(stored.signatureIdNewMessages(), m_work);
    QCOMPARE(stored.signatureIdRepliesForwards(), m_home);
    // The account that was not selected keeps 0. The defaults written for the selected one stay in
    // the store for the next two tests.
    QCOMPARE(Manager::instance()->profile(ids().carol).signatureIdNewMessages(), 0);
}

void tst_ManageSignaturesDialog::cancelWritesNoDefaults()
{
    ManageSignaturesDialog dialog;
    dialog.selectProfile(ids().alice);
    auto *newMessages = child<QComboBox>(&dialog, "comboBoxNewMessages");
    // Confirms the starting point left by the previous test. Without it, the final comparison
    // would not show that Cancel had discarded anything.
    QCOMPARE(newMessages->currentData().toInt(), m_work);
    newMessages->setCurrentIndex(0);
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(Manager::instance()->profile(ids().alice).signatureIdNewMessages(), m_work);
}

void tst_ManageSignaturesDialog::deletingADefaultSignatureLeavesNone()
{
    ManageSignaturesDialog dialog;
    dialog.selectProfile(ids().alice);
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxRepliesForwards")->currentText(), QStringLiteral("Home"));
    // Row 1 is Home, the default for replies, while Work remains the default for new messages.
    // That lets the test see that only the affected choice falls back.
    selectRow(dialog, 1);
    m_prompt.answerYes = true;
    child<QPushButton>(&dialog, "deleteSignatureButton")->click();
    QVERIFY(m_prompt.asked.contains("question|Delete Signature|Delete selected Signature?"));
    QCOMPARE(child<QListView>(&dialog, "signaturesListView")->model()->rowCount(), 1);
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxRepliesForwards")->currentText(), QStringLiteral("(None)"));
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxNewMessages")->currentText(), QStringLiteral("Work"));
    // The stored default is cleared by the deletion itself, without OK being pressed.
    QCOMPARE(Manager::instance()->profile(ids().alice).signatureIdRepliesForwards(), 0);
    bool ok = true;
    Manager::instance()->signature(m_home, &ok);
    // Accepts either way of reporting a missing signature: an invalid object or ok set to false.
    QVERIFY(!Manager::instance()->signature(m_home).isValid() || !ok);
    // No later test can use the deleted id by mistake.
    m_home = 0;
}

void tst_ManageSignaturesDialog::renameShowsEverywhere()
{
    ManageSignaturesDialog dialog;
    selectRow(dialog, 0);
    // Installed before the click, because it runs in place of the nested dialog's exec(). It also
    // checks that the field starts with the current name: if not, it rejects, nothing is renamed
    // and the comparisons below fail. Both results are cast to int so that the lambda has a single
    // return type.
    m_prompt.onExec = [](QDialog *shown) {
        auto *name = shown->findChild<QLineEdit *>("lineEditName");
        if (!name || name->text() != QLatin1String("Work"))
            return int(QDialog::Rejected);
        name->setText(QStringLiteral("Office"));
        return int(QDialog::Accepted);
    };
    child<QPushButton>(&dialog, "renameSignatureButton")->click();
    QCOMPARE(m_prompt.asked, QStringList { "exec|Signature name" });
    QCOMPARE(
        child<QListView>(&dialog, "signaturesListView")->currentIndex().data().toString(), QStringLiteral("Office"));
    // The id stays the same and only the text changes, so default choices that refer to it remain
    // valid.
    QVERIFY(comboTexts(dialog, "comboBoxNewMessages").contains(QStringLiteral("Office=%1").arg(m_work)));
    QVERIFY(comboTexts(dialog, "comboBoxRepliesForwards").contains(QStringLiteral("Office=%1").arg(m_work)));
    QCOMPARE(Manager::instance()->signature(m_work).name(), QStringLiteral("Office"));
}

void tst_ManageSignaturesDialog::enterDoesNotClose()
{
    ManageSignaturesDialog dialog;
    dialog.show();
    // The window must be on screen before the keys are sent.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Qt has separate codes for the main key and the one on the number pad, so both are tried. A
    // dialog normally presses its default button on either of them.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    QVERIFY(dialog.isVisible());
    QCOMPARE(accepted.count(), 0);
}

QTEST_MAIN(tst_ManageSignaturesDialog)
#include "tst_managesignaturesdialog.moc"

// What the user is told of a change the store refused: a retry asked for on
// a sound store, the cause where a retry cannot help, each cause once.
#include "ScriptedPrompt.h"
#include "StoreDamage.h"
#include "StoreSpace.h"
#include "StoreWriteNotice.h"

#include <QApplication>
#include <QtTest>

class TestStoreWriteNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void told_data();
    void told();

private:
    ScriptedPrompt m_prompt;
};

void TestStoreWriteNotice::initTestCase()
{
    UserPrompt::install(&m_prompt);
}

void TestStoreWriteNotice::init()
{
    m_prompt.boxes.clear();
    StoreDamage::reset();
    StoreSpace::reset();
}

void TestStoreWriteNotice::told_data()
{
    // Steps: "a" a change the user asked for is refused, "o" the window's own
    // change is refused, "A" the user's change with a text of its caller, "k"
    // a change a window keeps for another try (the composer's Send) is refused,
    // "f" the disk is found full, "w" a write is stored, "d" damage is found.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("boxes");
    const QString retry = QStringLiteral("The change could not be stored. Please try again.");
    const QString full = QStringLiteral(
        "Not enough free disk space: the change could not be stored. Free some space on the disk and try again.");
    const QString own = QStringLiteral("kept in the list only");
    QTest::newRow("a sound store: each refused change asks for a retry") << "aa" << QStringList { retry, retry };
    QTest::newRow("a sound store: the window's own change is not the user's to retry") << "oo" << QStringList();
    QTest::newRow("a full disk: the cause once, whatever was refused") << "faoaoa" << QStringList { full };
    QTest::newRow("a full disk: the window's own change says what is kept") << "foa" << QStringList { own };
    QTest::newRow("a full disk: the caller's text and the cause")
        << "fA"
        << QStringList { QStringLiteral(
               "Not sent.\n\nNot enough free disk space: free some space on the disk and try again.") };
    QTest::newRow("a full disk again after room: told again") << "fawfa" << QStringList { full, full };
    QTest::newRow("room again: a refusal asks for a retry") << "fawa" << QStringList { full, retry };
    QTest::newRow("a damaged store: its own notice said it, nothing here") << "dao" << QStringList();
    QTest::newRow("damaged and full: nothing here") << "dfa" << QStringList();
    const QString notSent = QStringLiteral("Not sent.");
    QTest::newRow("kept for another try, a sound store: a retry asked for")
        << "kk" << QStringList { notSent + " Please try again.", notSent + " Please try again." };
    QTest::newRow("kept for another try, a full disk: the cause at every try")
        << "fkk"
        << QStringList { notSent + "\n\nNot enough free disk space: free some space on the disk and try again.",
               notSent + "\n\nNot enough free disk space: free some space on the disk and try again." };
    QTest::newRow("a full disk told at a try is not told again for another change")
        << "fka"
        << QStringList { notSent + "\n\nNot enough free disk space: free some space on the disk and try again." };
    QTest::newRow("kept for another try, a damaged store: the damage")
        << "dk" << QStringList { notSent + "\n\nThe store was found damaged: nothing more is stored in it." };
}

void TestStoreWriteNotice::told()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, boxes);
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'a':
            tellStoreWriteFailed(nullptr);
            break;
        case 'A':
            tellStoreWriteFailed(nullptr, QStringLiteral("Not sent."));
            break;
        case 'k':
            tellStoreWriteFailed(nullptr, StoreChange::KeptForRetry, QStringLiteral("Not sent."));
            break;
        case 'o':
            tellStoreWriteFailed(nullptr, StoreChange::OnItsOwn, QStringLiteral("kept in the list only"));
            break;
        case 'f':
            StoreSpace::reportFull();
            break;
        case 'w':
            StoreSpace::noteWritten();
            break;
        case 'd':
            StoreDamage::report(QStringLiteral("/nowhere/db.dat"), QStringLiteral("found by the test"));
            break;
        }
    }
    QStringList expected;
    for (const QString &text : boxes)
        expected << QStringLiteral("warning|%1|%2").arg(QCoreApplication::applicationName(), text);
    QCOMPARE(m_prompt.boxes, expected);
}

QTEST_MAIN(TestStoreWriteNotice)
#include "tst_storewritenotice.moc"

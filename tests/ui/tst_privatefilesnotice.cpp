// The notice of what the start-up walk could not make private: which files,
// why, and how the user mends it; nothing when all is private.
#include "PrivateFilesNotice.h"
#include "ScriptedPrompt.h"
#include "Utils.h"

#include <QApplication>
#include <QtTest>

// Two halves of one notice: a table compares the text made from a list of files word for word, and
// a second test checks that the text reaches the user as one warning box, or as none when the list
// is empty.
class TestPrivateFilesNotice : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void toldInOneWarningBox();
};

// The rows give numbers of files rather than paths; text() makes the paths from them. A change of
// wording in the notice has to be repeated in the expected texts here, as they are compared whole.
void TestPrivateFilesNotice::text_data()
{
    QTest::addColumn<int>("otherOwner"); // how many files of another user
    QTest::addColumn<int>("refused"); // how many refused by the file system
    QTest::addColumn<QString>("expected");

    QTest::newRow("all private: nothing to tell") << 0 << 0 << QString();
    // With no refused files their section is missing altogether, and so is the advice about file
    // systems; the commands belong to the files of another user.
    QTest::newRow("a file another user left: named, with the commands that mend it")
        << 1 << 0
        << "Some of the files this program keeps in /home/u/nmc could not be made private: other users of this "
           "computer may be able to read them.\n\n"
           "Files of another user, most likely left by a start of the program as that user (for example with sudo), "
           "1 in all:\n    /home/u/nmc/data/owner0\n\n"
           "To mend this, quit the program and run in a terminal:\n"
           "    sudo chown -R \"$USER\": \"/home/u/nmc\"\n    chmod -R go= \"/home/u/nmc\"\n\n"
           "This is said only once.";
    // Ten names are listed and the remainder is counted: of 12 files, refused0 to refused9 appear
    // and 12 - 10 = 2 are left for "and 2 more". The total in the heading stays 12.
    QTest::newRow("a file system without permissions: the first named, the rest counted, the way out")
        << 0 << 12
        << "Some of the files this program keeps in /home/u/nmc could not be made private: other users of this "
           "computer may be able to read them.\n\n"
           "Files whose permissions the file system refused to change, 12 in all:\n"
           "    /home/u/nmc/data/refused0\n    /home/u/nmc/data/refused1\n    /home/u/nmc/data/refused2\n"
           "    /home/u/nmc/data/refused3\n    /home/u/nmc/data/refused4\n    /home/u/nmc/data/refused5\n"
           "    /home/u/nmc/data/refused6\n    /home/u/nmc/data/refused7\n    /home/u/nmc/data/refused8\n"
           "    /home/u/nmc/data/refused9\n    and 2 more\n\n"
           "A file system without permissions (such as FAT, exFAT or some network shares) cannot keep files private. "
           "Keep /home/u/nmc on a file system that has them, or mount this one so that only you can read it (for "
           "example with the option umask=077).\n\n"
           "This is said only once.";
}

void TestPrivateFilesNotice::text()
{
    QFETCH(int, otherOwner);
    QFETCH(int, refused);
    QFETCH(QString, expected);
    FileUtils::NotPrivate notPrivate;
    // Numbering starts at 0, so one file of another user is named owner0, as the table expects.
    for (int i = 0; i < otherOwner; ++i)
        notPrivate.add(FileUtils::NotPrivate::OtherOwner, QStringLiteral("/home/u/nmc/data/owner%1").arg(i));
    for (int i = 0; i < refused; ++i)
        notPrivate.add(FileUtils::NotPrivate::Refused, QStringLiteral("/home/u/nmc/data/refused%1").arg(i));
    // The folder is passed with a slash at its end while the expected texts name it without one,
    // so the function has to drop it, also inside the quoted commands.
    QCOMPARE(filesNotMadePrivateText(notPrivate, QStringLiteral("/home/u/nmc/")), expected);
}

void TestPrivateFilesNotice::toldInOneWarningBox()
{
    ScriptedPrompt prompt;
    UserPrompt::install(&prompt);
    // A failed comparison returns early, so a guard takes the prompt out. It is declared after the
    // prompt and therefore runs before the prompt is destroyed, leaving no pointer to a dead
    // object.
    const auto reset = qScopeGuard([] { UserPrompt::install(nullptr); });
    // The empty list comes first, while no box has been recorded, so the comparison proves that
    // nothing was shown.
    warnOfFilesNotMadePrivate(nullptr, FileUtils::NotPrivate());
    QCOMPARE(prompt.boxes, QStringList());

    FileUtils::NotPrivate notPrivate;
    notPrivate.add(FileUtils::NotPrivate::OtherOwner, Utils::dataDir() + QStringLiteral("db.dat"));
    warnOfFilesNotMadePrivate(nullptr, notPrivate);
    QCOMPARE(prompt.boxes.size(), 1);
    // A recorded box reads kind, title and text with bars between them; the title must be the
    // application's name.
    QVERIFY(prompt.boxes.first().startsWith(
        QStringLiteral("warning|%1|Some of the files").arg(QCoreApplication::applicationName())));
    // The text names the folder without its final slash, so the path is cleaned in the same way
    // before the search.
    QVERIFY(prompt.boxes.first().contains(QDir::cleanPath(Utils::baseDir())));
}

QTEST_MAIN(TestPrivateFilesNotice)
#include "tst_privatefilesnotice.moc"

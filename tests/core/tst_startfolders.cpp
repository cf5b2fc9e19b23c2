// Where the file dialogs start: the preferred user folder, then Documents,
// then home; never the working folder the program was started in.
#include "StartFolders.h"

#include <QDir>
#include <QtTest>

// Needed for StartFolder to be a column of the data table, which keeps its values as QVariant.
Q_DECLARE_METATYPE(StartFolder)

class TestStartFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fallsBackToDocumentsThenHome_data();
    void fallsBackToDocumentsThenHome();
    void proposedFileLiesInTheStartFolder();

private:
    // HOME as it was before init() changed it; cleanup() puts it back.
    QByteArray m_home;
    QString m_user;
};

void TestStartFolders::init()
{
    // A user folder of its own for each row; the working folder is elsewhere.
    m_home = qgetenv("HOME");
    m_user = QDir(QString::fromLocal8Bit(m_home)).absoluteFilePath(QStringLiteral("user"));
    // Folders made by an earlier row would change which fallback applies, so the user folder
    // starts empty.
    QDir(m_user).removeRecursively();
    QVERIFY(QDir().mkpath(m_user));
    qputenv("HOME", QFile::encodeName(m_user));
}

void TestStartFolders::cleanup()
{
    // Without this the next init() would nest its user folder inside the present one.
    qputenv("HOME", m_home);
}

void TestStartFolders::fallsBackToDocumentsThenHome_data()
{
    QTest::addColumn<StartFolder>("preferred");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    const QStringList both { "Downloads", "Documents" };
    QTest::newRow("Downloads when it exists") << StartFolder::Downloads << both << "Downloads";
    QTest::newRow("no Downloads: Documents") << StartFolder::Downloads << QStringList { "Documents" } << "Documents";
    // An empty expected name stands for the home folder itself.
    QTest::newRow("neither: home") << StartFolder::Downloads << QStringList() << "";
    QTest::newRow("Documents before Downloads") << StartFolder::Documents << both << "Documents";
    QTest::newRow("no Documents: home, not Downloads") << StartFolder::Documents << QStringList { "Downloads" } << "";
    // The "file:" prefix makes a plain file of that name: existing is not enough, it has to be a
    // folder.
    QTest::newRow("Documents a plain file: home") << StartFolder::Documents << QStringList { "file:Documents" } << "";
}

void TestStartFolders::fallsBackToDocumentsThenHome()
{
    QFETCH(StartFolder, preferred);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    for (const QString &entry : existing) {
        if (entry.startsWith("file:")) {
            // mid(5) drops the five characters of "file:".
            QFile file(m_user + "/" + entry.mid(5));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir(m_user).mkdir(entry));
        }
    }
    const QString folder = startFolder(preferred);
    // The result has no slash at its end, neither for home nor for a folder inside it.
    QCOMPARE(folder, expected.isEmpty() ? m_user : m_user + "/" + expected);
    QVERIFY(folder != QDir::currentPath());
}

void TestStartFolders::proposedFileLiesInTheStartFolder()
{
    // Only Documents exists, so asking for Downloads takes the first fallback before the file name
    // is joined on.
    QVERIFY(QDir(m_user).mkdir("Documents"));
    QCOMPARE(startPath(StartFolder::Downloads, "exported_data.nma"), m_user + "/Documents/exported_data.nma");
}

QTEST_MAIN(TestStartFolders)
#include "tst_startfolders.moc"

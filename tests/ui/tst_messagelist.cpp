// The accounts tree and the folder pages of the main window against the real
// engine and store: tree texts and colours, paging through a folder, the
// stale-request rule, search texts with LIKE characters, and the list and
// table rows.
#include "LogCapture.h"
#include "MainWindow.h"
#include "Manager.h"
#include "MessageItem.h"
#include "MessagesListModel.h"
#include "NamedLogger.h"
#include "ScriptedPrompt.h"
#include "UserSettingsFile.h"
#include "Utils.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

bool noTray()
{
    return false;
}

struct Fixture
{
    int serviceId = 0;
    int externalId = 0;
    int customId = 0;
};

Email message(int profileId, int type, const QString &subject, int minutes)
{
    Email email;
    email.setProfileId(profileId);
    email.setType(type);
    email.setSubject(subject);
    email.setFromAddress(QStringLiteral("sender@example.org"));
    email.setEmailText(subject);
    const QDateTime date = QDateTime(QDate(2020, 3, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minutes);
    email.setSendingDate(date);
    email.setReceivedDate(date);
    email.setHdrMessageId(QStringLiteral("<%1.%2@example.org>").arg(subject).arg(minutes));
    email.setIsRead(true);
    return email;
}

} // namespace

class TestMessageList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tree();
    void paging_data();
    void paging();
    void staleCountIsDropped();
    void search_data();
    void search();

private:
    std::unique_ptr<MainWindow> startedWindow();
    QStandardItemModel *tree(MainWindow *window);
    void selectFolder(MainWindow *window, int account, int row);
    QString waitForLabel(MainWindow *window, const QString &text);

    ScriptedPrompt m_prompt;
    Fixture m_fixture;
};

std::unique_ptr<MainWindow> TestMessageList::startedWindow()
{
    auto window = std::make_unique<MainWindow>();
    if (!QTest::qWaitFor([&] { return window->isVisible(); }, 30000))
        return nullptr;
    return window;
}

QStandardItemModel *TestMessageList::tree(MainWindow *window)
{
    return qobject_cast<QStandardItemModel *>(
        window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"))->model());
}

void TestMessageList::selectFolder(MainWindow *window, int account, int row)
{
    QStandardItemModel *model = tree(window);
    window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"))
        ->selectionModel()
        ->setCurrentIndex(model->index(row, 0, model->index(account, 0)), QItemSelectionModel::ClearAndSelect);
}

QString TestMessageList::waitForLabel(MainWindow *window, const QString &text)
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    QTest::qWaitFor([&] { return label->text() == text; }, 10000);
    return label->text();
}

void TestMessageList::initTestCase()
{
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    UserPrompt::install(&m_prompt);
    MainWindow::setTrayProbe(&noTray);
    {
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), false);
    }
    auto window = startedWindow();
    QVERIFY(window);
    Manager *manager = Manager::instance();

    Profile service;
    service.setProfileName(QStringLiteral("carol@example.org"));
    service.setEmail(QStringLiteral("carol@example.org"));
    service.setType(4);
    service.setIsActiveProfile(true);
    QVERIFY(manager->addProfile(&service));
    m_fixture.serviceId = service.id();
    Profile external;
    external.setProfileName(QStringLiteral("Bob"));
    external.setEmail(QStringLiteral("bob@example.org"));
    external.setType(2);
    external.setIsActiveProfile(true);
    QVERIFY(manager->addProfile(&external));
    m_fixture.externalId = external.id();

    for (int i = 0; i < 120; ++i) {
        Email email = message(service.id(), 0, QStringLiteral("inbox%1").arg(i, 3, 10, QLatin1Char('0')), i);
        QVERIFY(manager->addEmail(&email));
    }
    for (const char *subject : { "rate 50%", "a_b", "C:\\temp", "ends\\" }) {
        Email email = message(service.id(), 2, QLatin1String(subject), 500);
        QVERIFY(manager->addEmail(&email));
    }
    CustomFolder folder;
    folder.setProfileId(service.id());
    folder.setName(QStringLiteral("Work (old)"));
    QVERIFY(manager->addCustomFolder(&folder));
    m_fixture.customId = folder.id();
    for (int i = 0; i < 3; ++i) {
        Email email = message(service.id(), 0, QStringLiteral("work%1").arg(i), 600 + i);
        email.setCustomFolderId(folder.id());
        email.setIsRead(false);
        QVERIFY(manager->addEmail(&email));
    }
}

void TestMessageList::tree()
{
    auto window = startedWindow();
    QVERIFY(window);
    QStandardItemModel *model = tree(window.get());
    QCOMPARE(model->rowCount(), 2);
    QStandardItem *service = model->item(0);
    QStandardItem *external = model->item(1);
    QCOMPARE(service->text(), QStringLiteral("carol@example.org"));
    QCOMPARE(external->text(), QStringLiteral("Bob(bob@example.org)"));
    QCOMPARE(service->background().color(), QColor(QStringLiteral("#B7FFB7")));
    QCOMPARE(external->background().style(), Qt::NoBrush);
    QCOMPARE(service->font().weight(), 75);
    QCOMPARE(service->data(Qt::UserRole + 1).toInt(), 1);
    QCOMPARE(service->data(Qt::UserRole + 2).toInt(), m_fixture.serviceId);

    QStringList names;
    for (int row = 0; row < service->rowCount(); ++row)
        names << service->child(row)->text().section(QStringLiteral(" ("), 0, 0);
    QCOMPARE(
        names, QStringList({ "Inbox", "Outbox", "Drafts", "Sent", "Spam", "Trash", "Favorite", "Important", "Work" }));
    QStandardItem *custom = service->child(8);
    QCOMPARE(custom->data(Qt::UserRole + 3).toInt(), 2);
    QCOMPARE(custom->data(Qt::UserRole + 2).toInt(), m_fixture.customId);
    QTRY_COMPARE(custom->text(), QStringLiteral("Work (3)"));
    QCOMPARE(service->child(3)->text(), QStringLiteral("Sent"));

    const QModelIndex current = window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"))->currentIndex();
    QCOMPARE(current, service->child(0)->index());
}

void TestMessageList::paging_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::newRow("list view") << 0;
    QTest::newRow("table view") << 1;
}

void TestMessageList::paging()
{
    QFETCH(int, viewMode);
    auto window = startedWindow();
    QVERIFY(window);
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"));
    combo->setCurrentIndex(viewMode);
    auto *next = window->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    auto *prev = window->findChild<QAbstractButton *>(QStringLiteral("prevButton"));
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
    const auto rows = [&] {
        return viewMode == 0
            ? window->findChild<QListView *>(QStringLiteral("messagesListView"))->model()->rowCount()
            : window->findChild<QTableView *>(QStringLiteral("messagesTableView"))->model()->rowCount();
    };
    QTRY_COMPARE(rows(), 50);
    QVERIFY(next->isEnabled());
    QVERIFY(!prev->isEnabled());
    next->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 120"), QStringLiteral("Showing messages 51-100 of 120"));
    next->click();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 101-120 of 120"),
        QStringLiteral("Showing messages 101-120 of 120"));
    QTRY_COMPARE(rows(), 20);
    QVERIFY(!next->isEnabled());
    QVERIFY(prev->isEnabled());

    selectFolder(window.get(), 1, 0);
    QCOMPARE(waitForLabel(window.get(), "There are no messages"), QStringLiteral("There are no messages"));
    QVERIFY(!next->isEnabled());
    QVERIFY(!prev->isEnabled());
}

void TestMessageList::staleCountIsDropped()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    LogCapture log;
    // The first folder's results arrive after the second was asked for.
    selectFolder(window.get(), 0, 1);
    selectFolder(window.get(), 0, 3);
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-4 of 4"), QStringLiteral("Showing messages 1-4 of 4"));
    QTRY_VERIFY(!log.linesWith(QtWarningMsg, QStringLiteral("Not last fill table request. Ignoring it.")).isEmpty());
}

void TestMessageList::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("subject");
    QTest::newRow("percent is a plain character") << "50%"
                                                  << "rate 50%";
    QTest::newRow("underscore is a plain character") << "a_b"
                                                     << "a_b";
    QTest::newRow("backslash is kept") << "C:\\temp"
                                       << "C:\\temp";
    QTest::newRow("trailing backslash") << "ends\\"
                                        << "ends\\";
}

void TestMessageList::search()
{
    QFETCH(QString, text);
    QFETCH(QString, subject);
    auto window = startedWindow();
    QVERIFY(window);
    selectFolder(window.get(), 0, 3);
    waitForLabel(window.get(), "Showing messages 1-4 of 4");
    auto *edit = window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    edit->setText(text);
    window->findChild<QAbstractButton *>(QStringLiteral("searchButton"))->click();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-1 of 1"), QStringLiteral("Showing messages 1-1 of 1"));
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, 0).data().value<MessageItem *>()->subject(), subject);
}

QTEST_MAIN(TestMessageList)
#include "tst_messagelist.moc"

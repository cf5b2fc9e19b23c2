/*
 * Checks the fixed rules of the message table: which store column a view column sorts by, which
 * columns a folder shows at first, which key a folder has and what the sort button says. The
 * functions under test are called directly, with no window or store. View column numbers carry
 * over between the tests: 9 is the date in the sort mapping, in the default layouts and in the
 * button texts.
 */
#include "MessageTableLayout.h"

#include <QtTest>

using namespace MessageTableLayout;

namespace {

// Keeps the order of state.columns, so comparing the result checks the order of the shown columns
// as well as the choice.
QStringList shownKeys(const TableColumnsState &state)
{
    QStringList keys;
    for (const ColumnSetting &setting : state.columns) {
        if (setting.visible)
            keys << setting.key;
    }
    return keys;
}

} // namespace

class TestMessageTableLayout : public QObject
{
    Q_OBJECT

private slots:
    void storeSortColumn_data()
    {
        QTest::addColumn<int>("viewColumn");
        QTest::addColumn<bool>("listView");
        QTest::addColumn<int>("expected");
        // For view column 9 the list flag alone decides: 7 in the list, 8 in the table.
        QTest::newRow("list date sorts by sending date") << 9 << true << 7;
        QTest::newRow("table date sorts by received date") << 9 << false << 8;
        QTest::newRow("unread sorts by is_read") << 11 << true << 12;
        QTest::newRow("favorite by is_marked") << 0 << false << 14;
        QTest::newRow("attachment by has_attachment") << 2 << true << 22;
        QTest::newRow("to by to_address") << 5 << false << 23;
        QTest::newRow("sent date by sending date") << 10 << false << 7;
        QTest::newRow("damaged column orders by id") << 42 << false << -1;
    }

    void storeSortColumn()
    {
        QFETCH(int, viewColumn);
        QFETCH(bool, listView);
        QFETCH(int, expected);
        // The namespace has to be spelled out: this slot has the same name and would hide the
        // function under test.
        QCOMPARE(MessageTableLayout::storeSortColumn(viewColumn, listView), expected);
    }

    void defaultLayouts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("shown");
        const QStringList incoming { "favorite", "importance", "attachment", "subject", "from", "date" };
        const QStringList outgoing { "favorite", "importance", "attachment", "subject", "to", "sent_date" };
        QTest::newRow("inbox shows sender and received date") << "inbox" << incoming;
        QTest::newRow("custom folders like the inbox") << "custom" << incoming;
        QTest::newRow("sent shows recipients and sent date") << "sent" << outgoing;
        QTest::newRow("important shows recipients and sent date") << "important" << outgoing;
    }

    void defaultLayouts()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, shown);
        const QHash<QString, TableColumnsState> states = defaultTableStates();
        QCOMPARE(states.size(), 9);
        const TableColumnsState state = states.value(key);
        QCOMPARE(shownKeys(state), shown);
        // Six of the eleven columns are shown; the other five stay in the state as hidden entries,
        // and positions count through all eleven.
        QCOMPARE(state.columns.size(), 11);
        QCOMPARE(state.sortColumn, 9);
        // Order 1 on column 9 puts the newest messages on top, as sortTexts spells out.
        QCOMPARE(state.sortOrder, 1);
        for (int i = 0; i < state.columns.size(); ++i) {
            QCOMPARE(state.columns.at(i).position, i);
            QCOMPARE(state.columns.at(i).width, 150);
        }
    }

    void folderKeys()
    {
        QCOMPARE(folderKey(1, 1), QStringLiteral("inbox"));
        QCOMPARE(folderKey(1, 6), QStringLiteral("deleted"));
        QCOMPARE(folderKey(1, 8), QStringLiteral("important"));
        QCOMPARE(folderKey(2, 77), QStringLiteral("custom"));
        // A number without a key gives an empty string; it does not fall back to "custom".
        QVERIFY(folderKey(1, 9).isEmpty());
    }

    void sortTexts()
    {
        QCOMPARE(sortButtonText(11), QStringLiteral("Sort by Unread"));
        QCOMPARE(sortButtonText(9), QStringLiteral("Sort by Date"));
        QVERIFY(sortButtonText(6).isEmpty());
        QCOMPARE(sortOrderText(11, 0), QStringLiteral("Unread on Top"));
        QCOMPARE(sortOrderText(11, 1), QStringLiteral("Read on Top"));
        QCOMPARE(sortOrderText(9, 1), QStringLiteral("Newest Messages on Top"));
        QCOMPARE(sortOrderText(4, 0), QStringLiteral("A to Z"));
        // A column with no wording of its own still gets a plain direction.
        QCOMPARE(sortOrderText(-1, 1), QStringLiteral("Descending"));
    }
};

// A QCoreApplication is enough here, so the test runs without a display.
QTEST_GUILESS_MAIN(TestMessageTableLayout)
#include "tst_messagetablelayout.moc"

/*
 * Checks how the message list model sorts, looks up and drags its rows, and how a single item
 * builds its preview text. Fixed rows are turned into items by one helper and added to a fresh
 * model in each model test; a second helper reads the ids back in row order for comparison. The
 * sort column is read without a model object, so it is shared state that outlives the model which
 * set it.
 */
#include "MessageItem.h"
#include "MessagesListModel.h"

#include <QMimeData>

#include <memory>
#include <QtTest>

namespace {

// Rows by id: id, subject, read, sent days after 2020-01-01.
struct Row
{
    int id;
    const char *subject;
    bool read;
    int day;
    bool marked;
};

// Sending dates lie whole days apart at noon UTC, so day 3 is 2020-01-04 12:00 in whatever time
// zone the test runs. Each call makes a new item, so one row can be added twice as separate
// objects.
MessageItem *makeItem(const Row &row)
{
    Email email;
    email.setId(row.id);
    email.setSubject(QLatin1String(row.subject));
    email.setIsRead(row.read);
    email.setIsMarked(row.marked);
    email.setSendingDate(QDateTime(QDate(2020, 1, 1).addDays(row.day), QTime(12, 0), Qt::UTC));
    auto *item = new MessageItem;
    item->setEmail(email);
    return item;
}

QList<int> ids(const MessagesListModel &model)
{
    QList<int> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.item(row)->id();
    return result;
}

const Row rows[] = {
    { 1, "beta", true, 3, false },
    { 2, "Alpha", false, 1, true },
    { 3, "gamma", true, 2, false },
    { 4, "delta", false, 4, false },
};

} // namespace

class TestMessagesListModel : public QObject
{
    Q_OBJECT

private slots:
    void sortsByTheViewColumn_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QList<int>>("expected");
        // Ids 2 and 4 are unread, 1 and 3 read; inside each group the order of adding holds, not
        // newest first, as 4 is newer than 2.
        QTest::newRow("unread first, descending") << 11 << int(Qt::DescendingOrder) << QList<int> { 2, 4, 1, 3 };
        // No row sets an importance, so all four tie and the sending day decides: days 4, 3, 2, 1
        // are ids 4, 1, 3, 2.
        QTest::newRow("importance falls back to newest first")
            << 1 << int(Qt::DescendingOrder) << QList<int> { 4, 1, 3, 2 };
        QTest::newRow("date ascending, oldest first") << 9 << int(Qt::AscendingOrder) << QList<int> { 2, 3, 1, 4 };
        QTest::newRow("subject Z to A ignoring case") << 3 << int(Qt::DescendingOrder) << QList<int> { 3, 4, 1, 2 };
        QTest::newRow("favorite first") << 0 << int(Qt::DescendingOrder) << QList<int> { 2 };
    }

    void sortsByTheViewColumn()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QList<int>, expected);
        MessagesListModel model;
        for (const Row &row : rows)
            model.addItem(makeItem(row));
        model.sort(column, Qt::SortOrder(order));
        QCOMPARE(MessagesListModel::sortColumn(), column);
        // Compares only as many ids as expected holds: the favorite case names just id 2, the one
        // marked row, and leaves the order of the rest open.
        QCOMPARE(ids(model).mid(0, expected.size()), expected);
    }

    void persistentIndexesStayOnTheirItems()
    {
        MessagesListModel model;
        for (const Row &row : rows)
            model.addItem(makeItem(row));
        QList<QPersistentModelIndex> held;
        for (int row = 0; row < model.rowCount(); ++row)
            held << QPersistentModelIndex(model.index(row, 0));
        model.sort(9, Qt::AscendingOrder);
        // held.at(i) was taken from row i before the sort and must still lead to rows[i]: id 1
        // moves from row 0 to row 2 in the order 2, 3, 1, 4.
        for (int i = 0; i < held.size(); ++i)
            QCOMPARE(model.item(held.at(i))->id(), rows[i].id);
    }

    void answersOnlyValidRows()
    {
        MessagesListModel model;
        model.addItem(makeItem(rows[0]));
        QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
        QCOMPARE(model.item(1), nullptr);
        // The display role hands out the item pointer itself, not a text.
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).value<MessageItem *>(), model.item(0));
        QVERIFY(!model.setData(model.index(0, 0), QVariant(), Qt::DecorationRole));
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
        QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled);
    }

    void findsTheRowsOfAMessage()
    {
        MessagesListModel model;
        model.addItem(makeItem(rows[0]));
        model.addItem(makeItem(rows[1]));
        model.addItem(makeItem(rows[0]));
        const QModelIndexList found = model.indexesOfEmail(1);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).row(), 0);
        QCOMPARE(found.at(1).row(), 2);
        QVERIFY(model.indexesOfEmail(0).isEmpty());
    }

    void dragDataHoldsOneNullStringPerRow()
    {
        MessagesListModel model;
        model.addItem(makeItem(rows[0]));
        model.addItem(makeItem(rows[1]));
        std::unique_ptr<QMimeData> mime(model.mimeData({ model.index(0, 0), model.index(1, 0) }));
        QDataStream stream(mime->data(QStringLiteral("application/x-qabstractitemmodeldatalist")));
        QString first;
        QString second;
        stream >> first >> second;
        QCOMPARE(stream.status(), QDataStream::Ok);
        // QDataStream writes a null QString with a marker of its own, so null and empty stay
        // distinct after reading.
        QVERIFY(first.isNull());
        QVERIFY(second.isNull());
        QVERIFY(stream.atEnd());
    }

    void previewIsPlainTextCutTo200Characters()
    {
        Email email;
        // The 300 x make the text longer than 200 characters, so the cut has to happen.
        email.setEmailHtml(QStringLiteral("<p>Hello&nbsp;<b>world</b></p>\n<p>") + QString(300, QLatin1Char('x'))
            + QStringLiteral("</p>"));
        MessageItem item;
        item.setEmail(email);
        QVERIFY(item.shortPreview().startsWith(QStringLiteral("Hello world")));
        QCOMPARE(item.shortPreview().size(), 200);
    }
};

QTEST_MAIN(TestMessagesListModel)
#include "tst_messageslistmodel.moc"

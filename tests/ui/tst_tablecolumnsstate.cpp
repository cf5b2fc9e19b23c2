/*
 * Pins down the bytes a TableColumnsState is streamed as, and what is still read when that stream
 * is damaged. A hex fixture and a state built in code describe the same value, so writing is
 * checked against fixed bytes and not only by reading back. The damaged cases cut or alter a copy
 * of the fixture and compare the keys that came through. A last test covers the lookup of a
 * setting by its key.
 */
#include "TableColumnsState.h"

#include <QtTest>

namespace {

QByteArray write(const TableColumnsState &state)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << state;
    return bytes;
}

TableColumnsState read(const QByteArray &bytes, QDataStream::Status *status = nullptr)
{
    QDataStream stream(bytes);
    stream.setByteOrder(QDataStream::BigEndian);
    TableColumnsState state;
    stream >> state;
    if (status)
        *status = stream.status();
    return state;
}

// sortColumn 9, descending; columns "to" (position 5, shown, 150 px) and
// "cc" (position 6, hidden, 80 px).
const char fixtureHex[] = "00000009"
                          "00000001"
                          "00000002"
                          "00000004"
                          "0074006f"
                          "00000005"
                          "01"
                          "00000096"
                          "00000004"
                          "00630063"
                          "00000006"
                          "00"
                          "00000050";

// Has to match fixtureHex value for value: the write test compares the two directly, and the read
// test takes its expected columns from here.
TableColumnsState fixtureState()
{
    TableColumnsState state;
    state.sortColumn = 9;
    state.sortOrder = 1;
    state.columns = { { QStringLiteral("to"), 5, true, 150 }, { QStringLiteral("cc"), 6, false, 80 } };
    return state;
}

} // namespace

class TestTableColumnsState : public QObject
{
    Q_OBJECT

private slots:
    void writesTheFixtureBytes() { QCOMPARE(write(fixtureState()).toHex(), QByteArray(fixtureHex)); }

    void readsWhatItWrote()
    {
        const TableColumnsState state = read(QByteArray::fromHex(fixtureHex));
        QCOMPARE(state.sortColumn, 9);
        QCOMPARE(state.sortOrder, 1);
        QCOMPARE(state.columns, fixtureState().columns);
    }

    void cutStreamKeepsTheSettingsRead_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QStringList>("keys");
        // The whole fixture is 46 bytes: 12 for sort column, sort order and count, then 17 for
        // each setting (4 key length, 4 key, 4 position, 1 shown flag, 4 width).
        const int whole = QByteArray::fromHex(fixtureHex).size();
        // 43 bytes end one byte into the width of "cc", so that setting is incomplete and must not
        // appear.
        QTest::newRow("cut inside the second setting keeps the first") << whole - 3 << QStringList { "to" };
        QTest::newRow("cut after the first setting keeps it") << 12 + 17 << QStringList { "to" };
        QTest::newRow("count claims more than the stream holds") << whole << QStringList { "to", "cc" };
        QTest::newRow("cut before any setting gives none") << 12 << QStringList {};
    }

    void cutStreamKeepsTheSettingsRead()
    {
        QFETCH(int, bytes);
        QFETCH(QStringList, keys);
        // The row with the full 46 bytes is not cut. Its count, the four bytes at offset 8, is
        // raised from 2 to 5 instead.
        QByteArray data = QByteArray::fromHex(fixtureHex).left(bytes);
        if (bytes == QByteArray::fromHex(fixtureHex).size())
            data.replace(8, 4, QByteArray::fromHex("00000005"));
        const TableColumnsState state = read(data);
        // From here on this list hides the function read(), so the call above has to come first.
        QStringList read;
        for (const ColumnSetting &setting : state.columns)
            read << setting.key;
        QCOMPARE(read, keys);
    }

    void findsTheFirstSettingOfAKey()
    {
        const QList<ColumnSetting> columns
            = { { QStringLiteral("to"), 1, true, 10 }, { QStringLiteral("to"), 2, false, 20 } };
        QCOMPARE(findColumnSetting(QStringLiteral("to"), columns).position, 1);
        // A key that is not found gives a default setting, which callers can tell by its empty
        // key.
        QVERIFY(findColumnSetting(QStringLiteral("cc"), columns).key.isEmpty());
        QCOMPARE(findColumnSetting(QStringLiteral("cc"), columns), ColumnSetting());
    }
};

QTEST_GUILESS_MAIN(TestTableColumnsState)
#include "tst_tablecolumnsstate.moc"

#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QWidget>
#include <QtTest>

// Shared by the form tables of the dialog tests: one row names a widget of
// the form (empty for the form itself), one of its properties and the value
// it must hold when the form is built. The property "plainText" reads a rich
// text as a reader sees it, "bold" and "pointSize" read the widget's font.
namespace FormCheck {

inline void addColumns()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
}

inline QVariant read(QWidget *root, const QString &objectName, const QString &property)
{
    QObject *object = objectName.isEmpty() ? root : root->findChild<QObject *>(objectName);
    if (!object)
        return QStringLiteral("<no object %1>").arg(objectName);
    if (property == QLatin1String("plainText"))
        return QTextDocumentFragment::fromHtml(object->property("text").toString()).toPlainText();
    if (property == QLatin1String("bold"))
        return object->property("font").value<QFont>().bold();
    if (property == QLatin1String("pointSize"))
        return object->property("font").value<QFont>().pointSize();
    if (property == QLatin1String("className"))
        return QString::fromLatin1(object->metaObject()->className());
    return object->property(property.toLatin1().constData());
}

inline void check(QWidget *root)
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QVariant actual = read(root, object, property);
    if (expected.type() != actual.type() && actual.canConvert(expected.userType()))
        actual.convert(expected.userType());
    QCOMPARE(actual, expected);
}

// Shows the window and makes it the active one, on the offscreen platform as
// under a real X server without a window manager; true once it is active.
inline bool activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// The width the widest cell of a table column asks for in the table's font.
inline int widestCell(QTableView *table, int column)
{
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    int widest = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        widest = qMax(widest, table->itemDelegate()->sizeHint(option, table->model()->index(row, column)).width());
    return widest;
}

// Writes the widget as <name>.png under the build folder's artefacts/screenshots.
inline QString screenshot(QWidget *widget, const QString &name)
{
    const QString dir
        = qEnvironmentVariable("NMC_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/artefacts/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path) ? path : QString();
}

} // namespace FormCheck

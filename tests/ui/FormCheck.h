#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>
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

// The columns from `first` on show their header and their texts whole, and
// a column without texts is no wider than its header asks: an empty text
// when so, else what is wrong.
inline QString columnsFitTheirTexts(QTableView *table, int first)
{
    QHeaderView *header = table->horizontalHeader();
    for (int column = first; column < header->count(); ++column) {
        const int title = header->sectionSizeHint(column);
        const int text = widestCell(table, column);
        const int width = header->sectionSize(column);
        const QString name = table->model()->headerData(column, Qt::Horizontal).toString();
        if (width < qMax(title, text))
            return QStringLiteral("%1 is %2 px for a header of %3 px and texts of %4 px")
                .arg(name)
                .arg(width)
                .arg(title)
                .arg(text);
        bool empty = true;
        for (int row = 0; row < table->model()->rowCount() && empty; ++row)
            empty = table->model()->index(row, column).data().toString().isEmpty();
        if (empty && width > title)
            return QStringLiteral("%1 has no texts but is %2 px for a header of %3 px").arg(name).arg(width).arg(title);
    }
    return QString();
}

// What the screen holds of the widget (its part on the screen, as the
// platform grabs it) against a paint of it now: a view that was not told of
// a change shows its old pixels until something repaints it. The offscreen
// platform paints late enough to hide that; a real X server does not.
inline bool screenShowsWhatIsPainted(QWidget *widget)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect global = QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) & screen->geometry();
    if (global.width() < 100 || global.height() < 100)
        return false;
    const QRect shown(widget->mapFromGlobal(global.topLeft()), global.size());
    QWidget *window = widget->window();
    const QPoint inWindow = widget->mapTo(window, shown.topLeft());
    const QImage painted = widget->grab(shown).toImage().convertToFormat(QImage::Format_RGB32);
    return QTest::qWaitFor(
        [&] {
            return screen->grabWindow(window->winId(), inWindow.x(), inWindow.y(), shown.width(), shown.height())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32)
                == painted;
        },
        5000);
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

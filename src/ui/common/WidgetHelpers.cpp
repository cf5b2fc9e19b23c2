/*
 * Free functions that adjust a widget passed in, each on its own and with no record kept of what
 * was changed. The two error border functions work together through one exact style text, which is
 * added to and taken out of the widget's own sheet. The two table functions set column widths from
 * the size hints of the header and the cells, so they need the table filled first.
 */
#include "WidgetHelpers.h"

#include "NamedLogger.h"

#include <QHeaderView>
#include <QKeySequence>
#include <QObject>
#include <QPalette>
#include <QShortcut>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

static NamedLogger logger("common");

namespace {

const QString errorBorderStyle = QStringLiteral("QWidget {border: 1px solid #F08080;}");

} // namespace

void setWidgetFontSize(QWidget *widget, int sizeCode)
{
    if (!widget)
        return;
    static const int points[] = { 9, 10, 12, 14, 8, 7 };
    QFont font = widget->font();
    // Code 4 takes points[3], 14 pt; a code outside 1 to 6 gives -1 and leaves the size alone.
    const int size = sizeCode >= 1 && sizeCode <= 6 ? points[sizeCode - 1] : -1;
    if (size > 0)
        font.setPointSize(size);
    widget->setFont(font);
}

void setErrorBorder(QWidget *widget)
{
    if (!widget)
        return;
    const QString sheet = widget->styleSheet();
    // The check keeps the sheet from growing when the same field fails again and again.
    if (!sheet.contains(errorBorderStyle))
        widget->setStyleSheet(sheet + errorBorderStyle);
}

void clearErrorBorder(QWidget *widget)
{
    if (!widget)
        return;
    QString sheet = widget->styleSheet();
    if (!sheet.contains(errorBorderStyle))
        return;
    // Takes out just the added text; the rest of the widget's sheet stays.
    sheet.remove(errorBorderStyle);
    widget->setStyleSheet(sheet);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    palette.setColor(QPalette::Disabled, QPalette::Text, color);
    widget->setPalette(palette);
}

int fitHeaderHeight(QTextEdit *textEdit)
{
    if (!textEdit)
        return 0;
    const qreal height = textEdit->document()->size().height();
    // int() drops the fraction: a document 40.6 high gives 45.
    textEdit->setFixedHeight(height > 100 ? 100 : int(height + 5));
    return 0;
}

// Texts are matched at run time, so a wrong name still compiles and shows only in the false that
// connect() returns.
void connectChecked(
    const QObject *sender, const char *signal, const QObject *receiver, const char *method, Qt::ConnectionType type)
{
    // Qt's own "QObject::connect:" warning is suppressed for nothing: this
    // line names both ends so that a renamed slot is found in the log.
    if (!QObject::connect(sender, signal, receiver, method, type)) {
        logger.warn() << "connectChecked: cannot connect" << (sender ? sender->objectName() : QString()) << signal
                      << "to" << (receiver ? receiver->objectName() : QString()) << method;
    }
}

void closeOnEscape(QWidget *window)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    shortcut->setObjectName(QStringLiteral("closeOnEscape"));
    shortcut->setContext(Qt::WindowShortcut);
    // Going through close() lets the window's closeEvent() still refuse.
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}

int growColumnsIntoRoom(QTableView *table, const QList<int> &columns)
{
    QHeaderView *header = table->horizontalHeader();
    // With a viewport of 600 and sections of 500 the room is 100: columns lacking 70 and 50 get 70
    // and 30, and 0 is returned. Sections wider than the viewport make the room negative; then
    // nothing grows and the negative value is returned.
    int room = table->viewport()->width() - header->length();
    // What the texts of the shown rows need (the view's public measure).
    const QAbstractItemView *view = table;
    for (int column : columns) {
        const int needed
            = qMax(view->sizeHintForColumn(column), header->sectionSizeHint(column)) - header->sectionSize(column);
        const int grow = qMin(room, needed);
        // A column already wider than it needs is left as it is, not shrunk.
        if (grow <= 0)
            continue;
        header->resizeSection(column, header->sectionSize(column) + grow);
        room -= grow;
    }
    return room;
}

void fitCheckableTableColumns(QTableView *table)
{
    QHeaderView *header = table->horizontalHeader();
    // The check-box column is narrower than the style's smallest section.
    header->setMinimumSectionSize(qMin(header->minimumSectionSize(), 25));
    table->setColumnWidth(0, 25);
    // What the texts of the shown rows need (the view's public measure); a
    // long note does not push the other columns out of sight.
    const QAbstractItemView *view = table;
    constexpr int widestText = 300;
    for (int column = 1; column < header->count(); ++column) {
        const int title = header->sectionSizeHint(column);
        // The cap bounds the texts, not the title: a title of 60 with a text of 450 gives 300, a
        // title of 340 gives 340.
        table->setColumnWidth(column, qMax(title, qMin(view->sizeHintForColumn(column), widestText)));
    }
}

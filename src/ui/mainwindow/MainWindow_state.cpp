// The main window's keys of the client ini file: geometry, view mode, the
// splitters and the table layouts, restored at construction and saved when
// the user confirms quitting.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "FileNames.h"
#include "WindowPlacement.h"

#include <QDataStream>
#include <QSettings>

// Carries the window's layout between runs through the client ini file. restoreWindowState reads
// what saveWindowState wrote, so the keys, the group and the order of the table stream must change
// in both together. The pane sizes and table layouts pass through rightPanelPaneSizes and
// messagesTableStates, while the rest goes straight to and from the widgets. A missing key leaves
// the designed layout or the current value in place.
void MainWindow::restoreWindowState()
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    // The first start: the designed size as far as the screen has room.
    if (!settings.contains(QStringLiteral("MainWindowGeometry"))
        || !restoreGeometry(settings.value(QStringLiteral("MainWindowGeometry")).toByteArray()))
        WindowPlacement::place(this, nullptr);
    if (settings.contains(QStringLiteral("RightPanelGeometry")))
        ui->splitter_rightPanel->restoreState(settings.value(QStringLiteral("RightPanelGeometry")).toByteArray());
    setViewMode(settings.value(QStringLiteral("MainWindowViewMode"), 0).toInt());
    settings.beginGroup(QStringLiteral("RightSplitter"));
    // The present size is the default, so a missing key changes nothing.
    for (int i = 0; i < 3; ++i)
        rightPanelPaneSizes[i] = settings.value(QStringLiteral("WidgetSize%1").arg(i), rightPanelPaneSizes[i]).toSize();
    settings.endGroup();
    if (settings.contains(QStringLiteral("LeftRightSplitterState")))
        ui->splitterLeftRightPanels->restoreState(
            settings.value(QStringLiteral("LeftRightSplitterState")).toByteArray());

    // Has to be read after endGroup, or the key would be looked up inside RightSplitter.
    const QByteArray tables = settings.value(QStringLiteral("MessagesTableColumnsState")).toByteArray();
    if (tables.isEmpty())
        return;
    QDataStream stream(tables);
    qint32 accounts = 0;
    stream >> accounts;
    // The counts come from the file, so the status is checked as well: data cut short ends both
    // loops instead of running through a count that has nothing behind it.
    for (qint32 a = 0; a < accounts && stream.status() == QDataStream::Ok; ++a) {
        qint32 profileId = 0, folders = 0;
        stream >> profileId >> folders;
        for (qint32 f = 0; f < folders && stream.status() == QDataStream::Ok; ++f) {
            QString key;
            TableColumnsState state;
            stream >> key >> state;
            // A half-read layout is dropped; those read before it are kept.
            if (stream.status() == QDataStream::Ok)
                messagesTableStates[profileId].insert(key, state);
        }
    }
}

void MainWindow::saveWindowState()
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("MainWindowGeometry"), saveGeometry());
    // Saves the item's data, not its index, because setViewMode looks the mode up by data.
    settings.setValue(QStringLiteral("MainWindowViewMode"), ui->viewModeComboBox->currentData().toInt());
    settings.setValue(QStringLiteral("RightPanelGeometry"), ui->splitter_rightPanel->saveState());
    settings.setValue(QStringLiteral("LeftRightSplitterState"), ui->splitterLeftRightPanels->saveState());
    settings.beginGroup(QStringLiteral("RightSplitter"));
    for (int i = 0; i < 3; ++i)
        settings.setValue(QStringLiteral("WidgetSize%1").arg(i), rightPanelPaneSizes[i]);
    settings.endGroup();

    QByteArray tables;
    QDataStream stream(&tables, QIODevice::WriteOnly);
    // The casts fix the width at 32 bits, as the reader expects. Two accounts with one and no
    // layouts give: 2, id, 1, key, state, id, 0. The second leaves no entry when read back.
    stream << qint32(messagesTableStates.size());
    for (auto account = messagesTableStates.constBegin(); account != messagesTableStates.constEnd(); ++account) {
        stream << qint32(account.key()) << qint32(account.value().size());
        for (auto folder = account.value().constBegin(); folder != account.value().constEnd(); ++folder)
            stream << folder.key() << folder.value();
    }
    settings.setValue(QStringLiteral("MessagesTableColumnsState"), tables);
    settings.setValue(QStringLiteral("FirstCloseToTray"), false);
}

void MainWindow::setViewMode(int mode)
{
    const int index = ui->viewModeComboBox->findData(mode);
    // A mode the combo box does not offer, say from an edited file, keeps the current view.
    if (index < 0)
        return;
    // setCurrentIndex is silent when the index stays the same, as when mode 0 is restored and
    // already selected. The signal is then emitted by hand so that its receivers still set up the
    // view.
    if (ui->viewModeComboBox->currentIndex() == index)
        emit ui->viewModeComboBox->currentIndexChanged(index);
    else
        ui->viewModeComboBox->setCurrentIndex(index);
}

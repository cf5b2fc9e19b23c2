#pragma once

#include "UsageStatistics.h"

#include <QMainWindow>

class Manager;
class StartupPasswordPrompt;

// The client's main window.
//
// STAND-IN: until the main window with its accounts tree and message list is
// built, this is an empty window that starts the mail engine, shows itself
// once the engine has started and whose closing ends the program. The
// start-up password step and the daily usage report are the real ones.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The start-up password step: reads settings.ini, loads the saved
    // application password or asks for it, offers to set one at the first
    // start. True lets start-up go on; false ends the program.
    static bool checkAppPassword();
    // The same step with its prompts and the store's migration answers given.
    static bool checkAppPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onManagerStarted();

    // Reports once a day that this installation is in use.
    UsageStatistics m_usageStatistics;
    Manager *m_manager = nullptr;
};

#pragma once

#include <QObject>

// The process-wide update manager.
//
// STAND-IN: this is a placeholder until the mail engine's update check is
// built. It is created like the real one (once, under a lock, on first use)
// so start-up can call it in its place, but it sends nothing: no version
// check leaves the machine and no prompt is shown.
class UpdateManager : public QObject
{
    Q_OBJECT

public:
    static UpdateManager *instance();

private:
    UpdateManager();
};

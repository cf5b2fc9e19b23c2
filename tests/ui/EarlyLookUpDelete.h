#pragma once

#include "AccountTypeLookUp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// Deletes an account-type look-up's thread object at the first call queued to
// it: the deleteLater() that its own finished() queues. That is as early as a
// busy machine may run the deferred delete, when the GUI thread gets to it
// before the finishing thread has queued the other handlers of finished().
// Installed on the application for as long as it lives.
class EarlyLookUpDelete : public QObject
{
public:
    EarlyLookUpDelete() { QCoreApplication::instance()->installEventFilter(this); }
    ~EarlyLookUpDelete() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MetaCall || !qobject_cast<AccountTypeLookUp *>(watched))
            return false;
        ++deleted;
        delete watched;
        return true;
    }

    int deleted = 0;
};

#include "StoreWriteNotice.h"

#include "UserPrompt.h"

#include <QCoreApplication>

void tellStoreWriteFailed(QWidget *parent, const QString &text)
{
    UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(),
        !text.isEmpty()
            ? text
            : QCoreApplication::translate("StoreWriteNotice", "The change could not be stored. Please, try again."));
}

/*
 * Keeps the parse-error text in one place, translated at each call.
 */
#include "ContactsText.h"

#include <QCoreApplication>

QString contactParseErrorText()
{
    return QCoreApplication::translate("ContactsText", "Contact parse error!");
}

/*
 * Sends date values to messageDateText() in its Cell form with the view's locale, and leaves other
 * values to the base class.
 */
#include "MessageTableDelegate.h"

#include "DisplayTexts.h"

#include <QDateTime>

MessageTableDelegate::MessageTableDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QString MessageTableDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.userType() == QMetaType::QDateTime)
        return messageDateText(value.toDateTime(), MessageDateForm::Cell, locale);
    return QStyledItemDelegate::displayText(value, locale);
}

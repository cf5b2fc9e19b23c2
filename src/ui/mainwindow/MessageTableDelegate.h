#pragma once

// The message table's cells: dates are written as the list and the preview
// write them (messageDateText), everything else as the standard delegate does.

#include <QStyledItemDelegate>

class MessageTableDelegate : public QStyledItemDelegate
{
public:
    explicit MessageTableDelegate(QObject *parent = nullptr);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
};

/*
 * Callers pass finished texts and flags; the card keeps them only in its child labels. A setter
 * changes just its own part, so a reused card needs each one called again for a new message.
 */
#pragma once

// The card of one message in the list: drawn off-screen by the list's
// delegate for every row.

#include <QWidget>

class ElidedLabel;
class QLabel;

class MessagesListItemWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MessagesListItemWidget(QWidget *parent = nullptr);

    void setAddress(const QString &text);
    void setSubject(const QString &text);
    void setText(const QString &text);
    void setDate(const QString &text);
    void setEmailsCount(int count);
    void setRead(bool read);
    void setImportance(int importance);
    void setAttachmentVisible(bool visible);
    void setFavoriteVisible(bool visible);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Created in the constructor as children of the card, which deletes them with itself.
    QLabel *iconLabel;
    QLabel *emailsCountLabel;
    ElidedLabel *addressLabel;
    QLabel *importanceLabel;
    QLabel *attachmentLabel;
    QLabel *favoriteLabel;
    QLabel *dateLabel;
    ElidedLabel *subjectLabel;
    ElidedLabel *textLabel;
};

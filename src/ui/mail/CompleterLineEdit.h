#pragma once

#include <QLineEdit>
#include <QString>

class QCompleter;

// A recipient field: a comma-separated list of addresses whose last entry is
// completed from the address book; a chosen group name inserts the members'
// addresses.
class CompleterLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit CompleterLineEdit(QWidget *parent = nullptr);
    ~CompleterLineEdit() override;

    // Replaces (and later deletes) a completer set before.
    void setCompleter(QCompleter *completer);
    QCompleter *completer() const { return m_completer; }

    // The entry being typed: the text after the last separator, with a quoted
    // display name holding a comma kept whole.
    static QString currentEntry(const QString &text, bool keepEmptyParts);
    // "name <address>" of each member of the group, joined by ", "; empty
    // when the group cannot be read.
    static QString groupAddresses(const QString &groupName);

public slots:
    void insertCompletion(const QString &completion);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The popup's clicks: see setCompleter.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCompleter *m_completer = nullptr;
};

#pragma once

#include <QDialog>

class QGroupBox;
class QLineEdit;

// The dialog for a custom folder's name and optional sender rule.
//
// STAND-IN: until the custom-folder issue builds it, a name field and a
// checkable rule group with the interface the main window uses; it refuses
// an empty name.
class AddNewFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddNewFolderDialog(QWidget *parent = nullptr);

    void setFolderName(const QString &name);
    void setEmailFilter(const QString &filter);
    // The name with its blanks simplified.
    QString folderName() const;
    // The rule's address, empty when the rule group is not ticked.
    QString emailFilter() const;

public slots:
    void accept() override;

private:
    QLineEdit *m_name;
    QGroupBox *m_rule;
    QLineEdit *m_filter;
};

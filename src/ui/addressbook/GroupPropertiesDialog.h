#pragma once

#include <QDialog>
#include <QRegularExpression>

#include <memory>

class QStandardItemModel;

namespace Ui {
class GroupPropertiesDialog;
}

// Creates a contact group in an address book or edits one: its name and its
// members, listed by address. An address that belongs to no stored contact
// becomes a contact of the group's book when the group is saved. The dialog
// stores the group itself and ends accepted once it is stored; a taken name
// or a store failure keeps it open with what was typed.
class GroupPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // The member rows carry the contact id (0: not stored yet) under this role.
    static constexpr int ContactIdRole = Qt::UserRole + 1;

    explicit GroupPropertiesDialog(QWidget *parent = nullptr);
    ~GroupPropertiesDialog() override;

    // For a new group, before exec().
    void setAddressBookId(int id);
    // Edit mode: loads the group's name and members.
    void setGroup(int groupId);

public slots:
    void onGroupNameEdited(const QString &text);
    void onNewAddressEdited(const QString &text);
    void onAddButtonClicked();
    void onDeleteAddressClicked();
    void onAddressSelectionChanged();
    void onOkButtonClicked();

private:
    void setUpCompleter();
    void warnStoreFailure();

    std::unique_ptr<Ui::GroupPropertiesDialog> m_ui;
    QStandardItemModel *m_model;
    int m_addressBookId = 0;
    int m_groupId = 0;
    const QRegularExpression m_addressExpression;
};

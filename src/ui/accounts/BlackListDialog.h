#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class BlackListDialog;
}

// The application-wide list of blocked senders: shows it, adds an address,
// removes the checked ones, and on each change offers to flag or unflag the
// messages already received from those senders.
class BlackListDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BlackListDialog(QWidget *parent = nullptr);
    ~BlackListDialog() override;

    // Fills the tree from the store (empty when it cannot be read).
    void loadBlackList();

signals:
    // The spam flags of stored messages were changed.
    void spamUpdated();

public slots:
    void selectAllAddresses();
    void clearAllAddresses();
    void addSpamAddress();
    void removeSpamAddresses();

private:
    void setAllChecked(Qt::CheckState state);
    void addRow(int id, const QString &text);

    std::unique_ptr<Ui::BlackListDialog> m_ui;
};

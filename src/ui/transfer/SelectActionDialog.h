#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

namespace Ui {
class SelectActionDialog;
}

// Lets the user pick one data-transfer task and opens its wizard. The
// wizard gets the dialog's own parent (the main window), since the dialog
// deletes itself as soon as it closes.
class SelectActionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SelectActionDialog(QWidget *parent = nullptr);
    ~SelectActionDialog() override;

    // The account the user works in: the archive import receives into it
    // unless the user picks another.
    void setProfileId(int profileId) { m_profileId = profileId; }

private slots:
    void onOkButtonClicked();

private:
    std::unique_ptr<Ui::SelectActionDialog> ui;
    QPointer<QWidget> m_parent;
    int m_profileId = 0;
};

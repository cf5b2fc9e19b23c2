#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class NewPasswordDialog;
}

// Asks for a new key-store password; OK stays disabled while the typed text is empty.
class NewPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NewPasswordDialog(QWidget *parent = nullptr);
    ~NewPasswordDialog() override;

    QString password() const;

private slots:
    void onPasswordEdited(const QString &text);

private:
    std::unique_ptr<Ui::NewPasswordDialog> m_ui;
};

#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class SelectLocationDialog;
}

// Asks where the key store is synchronised: a local file or the home
// server's cloud copy.
class SelectLocationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SelectLocationDialog(QWidget *parent = nullptr);
    ~SelectLocationDialog() override;

    bool isCloudSelected() const;

private:
    std::unique_ptr<Ui::SelectLocationDialog> m_ui;
};

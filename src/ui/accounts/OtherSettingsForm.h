#pragma once

#include "OtherSettings.h"

#include <QWidget>

namespace Ui {
class OtherSettingsForm;
}

// The last page of every account in the account settings window: whether
// downloaded messages are removed from the server after some days, and
// whether a message deleted from Trash is removed there too. The host loads
// and stores the account's clean-up row; edits here do not enable its Apply.
//
// Dynamic properties set by the host: "profileId", "widgetId".
class OtherSettingsForm : public QWidget
{
    Q_OBJECT

public:
    explicit OtherSettingsForm(QWidget *parent = nullptr);
    ~OtherSettingsForm() override;

    // Shows the "profileId" account's row, or the defaults (off, 14, off).
    void loadSettings();
    // Writes the three values; id and account stay as the caller loaded them.
    void fillOtherSettings(OtherSettings *settings) const;

private:
    Ui::OtherSettingsForm *ui;
};

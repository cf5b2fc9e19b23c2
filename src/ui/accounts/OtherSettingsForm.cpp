/*
 * Shows an account's clean-up settings in three controls and copies their state into a record the
 * caller owns and has to save.
 */
#include "OtherSettingsForm.h"
#include "ui_OtherSettingsForm.h"

#include "Manager.h"

OtherSettingsForm::OtherSettingsForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::OtherSettingsForm)
{
    ui->setupUi(this);
}

OtherSettingsForm::~OtherSettingsForm()
{
    delete ui;
}

void OtherSettingsForm::loadSettings()
{
    bool ok = false;
    const OtherSettings settings = Manager::instance()->otherSettings(property("profileId").toInt(), &ok);
    if (ok && settings.isValid()) {
        ui->removeAfterCheckBox->setChecked(settings.deleteAfter());
        // A spin box limits values to its range, so a stored number outside it is shown, and later
        // handed back, as the nearest bound.
        ui->removeAfterSpinBox->setValue(settings.deleteAfterDays());
        ui->removeTrashedCheckBox->setChecked(settings.deleteTrashed());
        return;
    }
    // After a failed read the controls could still show an earlier load or edit, so each is set.
    ui->removeAfterCheckBox->setChecked(false);
    ui->removeAfterSpinBox->setValue(14);
    ui->removeTrashedCheckBox->setChecked(false);
}

void OtherSettingsForm::fillOtherSettings(OtherSettings *settings) const
{
    settings->setDeleteAfter(ui->removeAfterCheckBox->isChecked());
    settings->setDeleteAfterDays(ui->removeAfterSpinBox->value());
    settings->setDeleteTrashed(ui->removeTrashedCheckBox->isChecked());
}

#pragma once

#include "Profile.h"

#include <QWidget>

class QRegularExpressionValidator;

namespace Ui {
class AccountIdentityForm;
}

// The page that shows and edits who an account belongs to: account name,
// first and last name, address and, while an account is added, the password
// and the choice of automatic server configuration. It only collects and
// checks input; its hosts (the add-account wizard, the settings window) store it.
//
// Dynamic properties set by the host: "profileId", "widgetId"; "isChanged" is
// set by any edit and reset by the host after saving.
class AccountIdentityForm : public QWidget
{
    Q_OBJECT

public:
    explicit AccountIdentityForm(QWidget *parent = nullptr);
    ~AccountIdentityForm() override;

    // Shows the active account whose id is the "profileId" property.
    void loadProfile();
    // Every field filled (blanks count), the address valid, a password given;
    // empty fields get the error border, the first failing one the focus.
    bool validateInput();
    // Writes the loaded record's id, service flag and type and the typed
    // names and address into the record (active), then keeps a copy of it.
    void fillProfile(Profile *profile);

    QString email() const;
    QString password() const;
    // The address before / after the first "@"; the whole text without one.
    QString emailUserName() const;
    QString emailDomain() const;
    bool isAutoConfigure() const;

signals:
    void inputDataChanged(int profileId, int widgetId);
    void autoConfigureStateChanged(int state);

public slots:
    void fillUiByProfile(Profile profile);
    // Paints the address black when acceptable, red otherwise.
    bool validateEmail();
    void setChangedStatus();
    void onShowPassword(int state);

private:
    Ui::AccountIdentityForm *ui;
    QRegularExpressionValidator *m_emailValidator;
    Profile m_profile;
};

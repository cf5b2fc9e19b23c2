/*
 * Moves an account's identity between a Profile record and the input fields and checks what was
 * typed. loadProfile finds the record by the "profileId" property and hands it to fillUiByProfile,
 * which also keeps it in m_profile; fillProfile later joins the kept id, type and service flag
 * with the typed text. Edits by the user go through setChangedStatus, which marks the form and
 * tells the host. The host has to set "profileId" before loadProfile, since a missing property
 * reads as 0.
 */
#include "AccountIdentityForm.h"
#include "ui_AccountIdentityForm.h"

#include "ConnectionSettings.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "Utils.h"
#include "WidgetHelpers.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

static NamedLogger logger("AccountIdentityForm");

AccountIdentityForm::AccountIdentityForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::AccountIdentityForm)
    , m_emailValidator(new QRegularExpressionValidator(QRegularExpression(Utils::emailAddressPattern()), this))
{
    ui->setupUi(this);
    setProperty("isChanged", false);
    // Focus given to the whole form, as the add-account wizard does, lands in the account name
    // field.
    setFocusProxy(ui->nameEdit);
    // The validator keeps out only input that can never become a match. A half-typed address is
    // still let through, so validateEmail has to check for Acceptable.
    ui->emailEdit->setValidator(m_emailValidator);

    // textEdited fires for typing but not for setText, so filling the fields from a record does
    // not mark the form as changed.
    for (QLineEdit *edit : { ui->nameEdit, ui->firstNameEdit, ui->lastNameEdit, ui->emailEdit, ui->passwordLineEdit })
        connect(edit, &QLineEdit::textEdited, this, &AccountIdentityForm::setChangedStatus);
    connect(ui->emailEdit, &QLineEdit::textEdited, this, &AccountIdentityForm::validateEmail);
    connect(ui->autoConfigureCheckBox, &QCheckBox::stateChanged, this, &AccountIdentityForm::autoConfigureStateChanged);
    connect(ui->showPasswordCheckBox, &QCheckBox::stateChanged, this, &AccountIdentityForm::onShowPassword);
    connect(Manager::instance(), &Manager::renameProfile, this, &AccountIdentityForm::fillUiByProfile);
}

AccountIdentityForm::~AccountIdentityForm()
{
    // Frees only the structure of pointers; the widgets themselves are children of the form and go
    // with it.
    delete ui;
}

void AccountIdentityForm::loadProfile()
{
    const int profileId = property("profileId").toInt();
    bool ok = false;
    const QList<Profile> profiles = Manager::instance()->activeProfilesList(&ok);
    // The flag tells a failed query from an empty list. On failure, or when no active profile has
    // the id, the fields stay as they were.
    if (!ok) {
        logger.error(this) << "Can't retrieve profiles from Manager";
        return;
    }
    for (const Profile &profile : profiles) {
        if (profile.id() == profileId) {
            fillUiByProfile(profile);
            return;
        }
    }
}

void AccountIdentityForm::fillUiByProfile(Profile profile)
{
    m_profile = profile;
    ui->nameEdit->setText(profile.profileName());
    ui->firstNameEdit->setText(profile.firstName());
    ui->lastNameEdit->setText(profile.lastName());
    ui->emailEdit->setText(profile.email());

    // The password is filled in although its field is hidden below, because validateInput refuses
    // an empty one.
    const QList<ConnectionSettings> settings = Manager::instance()->connectionSettingsList(profile.id());
    if (!settings.isEmpty())
        ui->passwordLineEdit->setText(settings.first().password());

    if (profile.isNorvaneMail()) {
        ui->emailEdit->setEnabled(false);
        ui->passwordLineEdit->setEnabled(false);
        ui->showPasswordCheckBox->setEnabled(false);
    }
    // An existing account's password and servers are edited on other pages.
    ui->autoConfigureCheckBox->hide();
    ui->passwordLineEdit->hide();
    ui->passwordLabel->hide();
    ui->showPasswordCheckBox->hide();
}

// Goes through all checks instead of stopping at the first failure, so every empty field is marked
// at once. With first name and password blank, both get the border, the focus goes to the first
// name and the result is false.
bool AccountIdentityForm::validateInput()
{
    QWidget *firstFailing = nullptr;
    const auto fail = [&firstFailing](QWidget *widget) {
        if (!firstFailing)
            firstFailing = widget;
    };
    for (QLineEdit *edit : { ui->nameEdit, ui->firstNameEdit, ui->lastNameEdit, ui->emailEdit }) {
        if (edit->text().isEmpty()) {
            setErrorBorder(edit);
            fail(edit);
        }
    }
    if (!validateEmail())
        fail(ui->emailEdit);
    if (ui->passwordLineEdit->text().isEmpty()) {
        setErrorBorder(ui->passwordLineEdit);
        fail(ui->passwordLineEdit);
    }
    if (firstFailing)
        firstFailing->setFocus();
    return !firstFailing;
}

bool AccountIdentityForm::validateEmail()
{
    // validate() takes both arguments by non-const reference, hence the local copies; the field's
    // own text is not touched.
    QString text = ui->emailEdit->text();
    int position = 0;
    const bool acceptable = m_emailValidator->validate(text, position) == QValidator::Acceptable;
    setTextColor(ui->emailEdit, acceptable ? QColor(Qt::black) : QColor(Qt::red));
    return acceptable;
}

// Type and service flag come from the record loaded earlier, or from a default one while an
// account is being added. Keeping the result in m_profile makes it the base for the next call. A
// null pointer is ignored.
void AccountIdentityForm::fillProfile(Profile *profile)
{
    if (!profile)
        return;
    profile->setId(m_profile.id());
    profile->setProfileName(ui->nameEdit->text());
    profile->setFirstName(ui->firstNameEdit->text());
    profile->setLastName(ui->lastNameEdit->text());
    profile->setEmail(ui->emailEdit->text());
    profile->setIsNorvaneMail(m_profile.isNorvaneMail());
    profile->setType(m_profile.type());
    profile->setIsActiveProfile(true);
    m_profile = *profile;
}

QString AccountIdentityForm::email() const
{
    return ui->emailEdit->text();
}

QString AccountIdentityForm::password() const
{
    return ui->passwordLineEdit->text();
}

QString AccountIdentityForm::emailUserName() const
{
    const QString text = email();
    const int at = text.indexOf(QLatin1Char('@'));
    return at < 0 ? text : text.left(at);
}

QString AccountIdentityForm::emailDomain() const
{
    const QString text = email();
    const int at = text.indexOf(QLatin1Char('@'));
    return at < 0 ? text : text.mid(at + 1);
}

bool AccountIdentityForm::isAutoConfigure() const
{
    return ui->autoConfigureCheckBox->isChecked();
}

void AccountIdentityForm::setChangedStatus()
{
    // sender() names the edited field only while a signal is being delivered; in a direct call it
    // is null.
    clearErrorBorder(qobject_cast<QWidget *>(sender()));
    setProperty("isChanged", true);
    emit inputDataChanged(property("profileId").toInt(), property("widgetId").toInt());
}

void AccountIdentityForm::onShowPassword(int state)
{
    ui->passwordLineEdit->setEchoMode(state == Qt::Checked ? QLineEdit::Normal : QLineEdit::Password);
}

/*
 * Lets the user choose where contacts are imported from and, for a CSV file, does the import
 * itself. The constructor preselects a source according to the configured providers, and
 * importSourceChanged keeps the input fields in step with the radio buttons. On Next, validatePage
 * lets a provider choice through unchecked, whereas a CSV file is parsed on the spot and its
 * contacts are handed over by signal. nextId then picks the following page from the same radio
 * button.
 */
#include "AccountWizardPage.h"
#include "ui_AccountWizardPage.h"

#include "Contact.h"
#include "ContactsSourceConfig.h"
#include "CsvContactsApi.h"
#include "NamedLogger.h"
#include "StartFolders.h"
#include "UserPrompt.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QWizard>

static NamedLogger logger("ContactsImporter");

AccountWizardPage::AccountWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::AccountWizardPage>())
{
    m_ui->setupUi(this);
    m_ui->progressBar->hide();
    // Registering the combo box's index as a wizard field lets the other pages read the choice by
    // name.
    registerField(QStringLiteral("account_index"), m_ui->mailProviderComboBox, "currentIndex");
    connect(m_ui->browsePushBtn, &QPushButton::clicked, this, &AccountWizardPage::selectCsvFile);
    connect(m_ui->buttonGroup, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
        &AccountWizardPage::importSourceChanged);
    offerConfiguredProviders(ContactsSourceConfig::fromSettings());
}

void AccountWizardPage::offerConfiguredProviders(const ContactsSourceConfig &sources)
{
    // Only a provider whose endpoints config.cfg names can be signed in to;
    // the others are not offered (the entries keep their places: the page
    // after this one goes by the entry's index).
    const bool configured[] = { sources.isGoogleConfigured(), sources.isYahooConfigured() };
    // With another kind of model the cast gives null: no entry is greyed out then, but the first
    // configured provider is still preselected.
    auto *providers = qobject_cast<QStandardItemModel *>(m_ui->mailProviderComboBox->model());
    int firstConfigured = -1;
    // The bound of 2 keeps the index within configured when the combo box has more entries. With {
    // false, true }, entry 0 is disabled and firstConfigured ends as 1.
    for (int index = 0; index < m_ui->mailProviderComboBox->count() && index < 2; ++index) {
        if (QStandardItem *item = providers ? providers->item(index) : nullptr)
            item->setEnabled(configured[index]);
        if (configured[index] && firstConfigured < 0)
            firstConfigured = index;
    }
    if (firstConfigured < 0) {
        m_ui->mailProviderRadioBtn->hide();
        m_ui->mailProviderComboBox->hide();
        m_ui->csvRadioBtn->setChecked(true);
        // setChecked doesn't emit the group's buttonClicked signal, so the fields are brought in
        // step by hand, here and at the end of the method.
        importSourceChanged(m_ui->csvRadioBtn);
        return;
    }
    m_ui->mailProviderComboBox->setCurrentIndex(firstConfigured);
    m_ui->mailProviderRadioBtn->setChecked(true);
    importSourceChanged(m_ui->mailProviderRadioBtn);
}

AccountWizardPage::~AccountWizardPage() = default;

void AccountWizardPage::importSourceChanged(QAbstractButton *button)
{
    if (button == m_ui->mailProviderRadioBtn) {
        // Drops a path chosen earlier, so that it doesn't reappear when the user switches back to
        // CSV.
        m_ui->csvPathLineEdit->clear();
        m_ui->browsePushBtn->setEnabled(false);
        m_ui->csvPathLineEdit->setEnabled(false);
        m_ui->mailProviderComboBox->setEnabled(true);
    } else if (button == m_ui->csvRadioBtn) {
        m_ui->browsePushBtn->setEnabled(true);
        m_ui->csvPathLineEdit->setEnabled(true);
        m_ui->mailProviderComboBox->setEnabled(false);
    }
}

void AccountWizardPage::selectCsvFile()
{
    const QString path = UserPrompt::instance()->openFileName(
        this, tr("Select CSV file"), startFolder(StartFolder::Documents), tr("CSV File (*.csv)"));
    // An empty path means the file dialog was cancelled; the path entered before is kept.
    if (!path.isEmpty())
        m_ui->csvPathLineEdit->setText(path);
}

int AccountWizardPage::nextId() const
{
    return m_ui->mailProviderRadioBtn->isChecked() ? 1 : 2;
}

bool AccountWizardPage::validatePage()
{
    if (m_ui->mailProviderRadioBtn->isChecked())
        return true;

    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    const QString path = m_ui->csvPathLineEdit->text();
    // isFile also turns down a folder, which gets the same message as a missing file. Returning
    // false keeps the wizard on this page.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        prompt->warning(this, title, tr("Such csv file doesn't exists. Please, check csv file path."));
        return false;
    }

    m_ui->progressBar->show();
    CsvContactsApi reader;
    QList<Contact *> contacts;
    bool hasContactsWithoutEmail = false;
    if (reader.parseCsvFile(path, &contacts, &hasContactsWithoutEmail)) {
        // Contacts without an address don't fail the import: the user is told about them first,
        // and the list is handed on afterwards.
        if (hasContactsWithoutEmail) {
            prompt->warning(this, title,
                tr("You have contact(s) without email address. They will be ignored and will not be added to "
                   "Address book"));
        }
        emit contactsReceived(contacts);
        logger.debug(this) << "contacts received";
    } else {
        // The parser may have added contacts before it failed. Since no signal passes them to a
        // receiver in this case, they are still owned here and must be freed.
        qDeleteAll(contacts);
        logger.error(this) << Q_FUNC_INFO << "Failed parsing CSV file";
        prompt->warning(this, title, tr("Failed to parse CSV file. Please, try later."));
        // wizard() is null while the page isn't part of a wizard.
        if (wizard())
            wizard()->close();
    }
    m_ui->progressBar->hide();
    return true;
}

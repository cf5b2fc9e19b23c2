/*
 * Lists the contacts of an extracted archive for the user to tick. loadContacts() reads the file
 * into a new model and shows it in the table; the two buttons set all its rows through
 * setAllChecked(). The ticks are kept in the model, which the page owns and replaces on each load.
 */
#include "ImportPageSelectContacts.h"
#include "ui_ImportPageSelectContacts.h"

#include "NamedLogger.h"
#include "QxtCsvModel.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>

static NamedLogger logger("ImportPageSelectContacts");

namespace {
constexpr int kColumns = 18;
} // namespace

ImportPageSelectContacts::ImportPageSelectContacts(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageSelectContacts>())
{
    m_ui->setupUi(this);
    connect(m_ui->selectAllButton, &QPushButton::clicked, this, &ImportPageSelectContacts::onSelectAllClicked);
    connect(m_ui->unselectAllButton, &QPushButton::clicked, this, &ImportPageSelectContacts::onUnselectAllClicked);
}

ImportPageSelectContacts::~ImportPageSelectContacts() = default;

void ImportPageSelectContacts::loadContacts(const QString &extractionDir)
{
    // The view lets go of the old model before it is deleted. On the first load m_model is null
    // and the delete does nothing.
    m_ui->contactsTableView->setModel(nullptr);
    delete m_model;
    m_model = new QxtCsvModel(this);
    m_model->insertColumns(0, kColumns);
    logger.debug(this) << "Model initialized";
    const QString path = extractionDir + QStringLiteral("/Contacts/contacts.csv");
    // A missing file is passed over in silence, as an archive may hold no contacts; only a file
    // that exists and fails to read is reported.
    if (!m_model->setSource(path, true, QLatin1Char(',')) && QFileInfo::exists(path)) {
        // The list stays empty: no contact of a file that does not read whole
        // is imported; the messages can still be.
        logger.error(this) << "The contacts file cannot be read:" << m_model->errorString();
        UserPrompt::instance()->warning(this, QCoreApplication::applicationName(),
            tr("The contacts file of the archive cannot be read (%1). No contacts are imported from it.")
                .arg(m_model->errorString()));
    }
    m_ui->contactsTableView->setModel(m_model);
    fitCheckableTableColumns(m_ui->contactsTableView);
    logger.debug(this) << "model count:" << m_model->rowCount();
}

void ImportPageSelectContacts::setAllChecked(Qt::CheckState state)
{
    // Nothing to tick before the first loadContacts().
    if (!m_model)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->setChecked(row, state);
}

void ImportPageSelectContacts::onSelectAllClicked()
{
    setAllChecked(Qt::Checked);
}

void ImportPageSelectContacts::onUnselectAllClicked()
{
    setAllChecked(Qt::Unchecked);
}

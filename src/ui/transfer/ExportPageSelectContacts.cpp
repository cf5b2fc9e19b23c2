/*
 * Builds a table model with one ticked row per contact and shows it for the user to untick rows.
 * loadContacts() makes a fresh model each time and addContact() fills it row by row. The two
 * buttons set every row's tick through setAllChecked(). The ticks live in the model itself, so
 * whoever takes it from model() gets the user's choice with it.
 */
#include "ExportPageSelectContacts.h"
#include "ui_ExportPageSelectContacts.h"

#include "Manager.h"
#include "NamedLogger.h"
#include "QxtCsvModel.h"
#include "WidgetHelpers.h"

static NamedLogger logger("ExportPageSelectContacts");

namespace {
// Column 0 has an empty header and gets no contact field; the 17 fields fill columns 1 to 17.
constexpr int kColumns = 18;
} // namespace

ExportPageSelectContacts::ExportPageSelectContacts(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageSelectContacts>())
{
    m_ui->setupUi(this);
    connect(m_ui->selectAllButton, &QPushButton::clicked, this, &ExportPageSelectContacts::onSelectAllClicked);
    connect(m_ui->unselectAllButton, &QPushButton::clicked, this, &ExportPageSelectContacts::onUnselectAllClicked);
}

ExportPageSelectContacts::~ExportPageSelectContacts() = default;

void ExportPageSelectContacts::loadContacts()
{
    // The view lets go of the old model before it is deleted. A plain pointer taken from model()
    // earlier dangles after the next line, and ticks the user changed are lost with the old rows.
    m_ui->contactsTableView->setModel(nullptr);
    delete m_model;
    m_model = new QxtCsvModel(this);
    m_model->insertColumns(0, kColumns);
    m_model->setHeaderData(QStringList { QString(), QStringLiteral("Email Home"), QStringLiteral("First Name"),
        QStringLiteral("Middle Name"), QStringLiteral("Last Name"), QStringLiteral("Company"),
        QStringLiteral("Job Title"), QStringLiteral("Email Work"), QStringLiteral("Email Other"),
        QStringLiteral("Display As"), QStringLiteral("Phone Work"), QStringLiteral("Phone Mobile"),
        QStringLiteral("Phone Home"), QStringLiteral("Phone Other"), QStringLiteral("Fax"), QStringLiteral("Pager"),
        QStringLiteral("Address"), QStringLiteral("Notes") });
    logger.debug(this) << "Model initialized";
    bool ok = false;
    const QList<Contact> contacts = Manager::instance()->contactsList(&ok);
    if (!ok) {
        logger.error(this) << "Can't read contacts list from Db";
        // After a failed read the page keeps a model with headers and no rows, and the view shows
        // none.
        return;
    }
    logger.debug(this) << "Contacts count:" << contacts.size();
    for (const Contact &contact : contacts)
        addContact(contact);
    // The view gets the model once all rows are in, so the widths are fitted to the complete
    // content.
    m_ui->contactsTableView->setModel(m_model);
    fitCheckableTableColumns(m_ui->contactsTableView);
    logger.debug(this) << "model count:" << m_model->rowCount();
}

void ExportPageSelectContacts::addContact(const Contact &contact)
{
    const int row = m_model->rowCount();
    m_model->insertRows(row, 1);
    m_model->setChecked(row, Qt::Checked);
    // The order must match the header list in loadContacts(): field i goes to column i + 1, so
    // emailHome (0) lands in column 1 and notes (16) in column 17.
    const QStringList fields = { contact.emailHome(), contact.firstName(), contact.middleName(), contact.lastName(),
        contact.company(), contact.jobTitle(), contact.emailWork(), contact.emailOther(), contact.displayAs(),
        contact.phoneNumberWork(), contact.phoneNumberMobile(), contact.phoneNumberHome(), contact.phoneNumberOther(),
        contact.fax(), contact.pager(), contact.address(), contact.notes() };
    for (int i = 0; i < fields.size(); ++i)
        m_model->setData(m_model->index(row, i + 1), fields.at(i), Qt::EditRole);
}

void ExportPageSelectContacts::setAllChecked(Qt::CheckState state)
{
    // The buttons can be clicked before the first loadContacts(), when there is no model.
    if (!m_model)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->setChecked(row, state);
}

void ExportPageSelectContacts::onSelectAllClicked()
{
    setAllChecked(Qt::Checked);
}

void ExportPageSelectContacts::onUnselectAllClicked()
{
    setAllChecked(Qt::Unchecked);
}

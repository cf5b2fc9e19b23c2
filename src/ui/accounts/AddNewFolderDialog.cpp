/*
 * Collects a folder name and, while the filter box is checked, one address, and hands both to the
 * caller once OK has passed. Each edit or toggle runs activateOkButton(), which asks
 * isInputValid() whether OK may be pressed. OK then runs readFromUi(), which refuses reserved
 * names and copies the fields into the members that folderName() and emailFilter() return. Cancel
 * leaves those members as the setters left them.
 */
#include "AddNewFolderDialog.h"
#include "ui_AddNewFolderDialog.h"

#include "UserPrompt.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

// The group keeps alternatives in the pattern inside both anchors: "a|b" without it would become
// "\Aa|b\z" and accept "ax". Unlike "$", "\z" also refuses a trailing newline.
bool matchesWhole(const QString &pattern, const QString &text)
{
    const QRegularExpression re(QStringLiteral("\\A(?:%1)\\z").arg(pattern));
    return re.match(text).hasMatch();
}

// A display part (free text without quotes, or a quoted text), one blank,
// then the address in angle brackets.
QString namedAddressPattern()
{
    return QStringLiteral("(?:[^\"]*|\"[^\"]*\")\\s<(?:%1)>").arg(Utils::emailAddressPattern());
}

} // namespace

AddNewFolderDialog::AddNewFolderDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AddNewFolderDialog>())
{
    m_ui->setupUi(this);
    m_ui->okBtn->setEnabled(false);
    connect(m_ui->okBtn, &QPushButton::clicked, this, &AddNewFolderDialog::readFromUi);
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited reports typing and not setText(), so prefilling the name does not re-evaluate OK.
    connect(m_ui->folderNameLineEdit, &QLineEdit::textEdited, this, &AddNewFolderDialog::activateOkButton);
    connect(m_ui->emailAddressLineEdit, &QLineEdit::textEdited, this, &AddNewFolderDialog::activateOkButton);
    connect(m_ui->filterGroupBox, &QGroupBox::toggled, this, &AddNewFolderDialog::activateOkButton);
    // Word characters in the Unicode sense: letters, digits, marks, underscore.
    const QRegularExpression name(QStringLiteral("^\\w[\\w\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
    // The validator stops a leading blank or punctuation while typing. The line edit is its parent
    // and deletes it.
    m_ui->folderNameLineEdit->setValidator(new QRegularExpressionValidator(name, m_ui->folderNameLineEdit));
}

AddNewFolderDialog::~AddNewFolderDialog() = default;

void AddNewFolderDialog::setFolderName(const QString &name)
{
    m_folderName = name;
    m_ui->folderNameLineEdit->setText(name);
    m_ui->folderNameLineEdit->selectAll();
}

void AddNewFolderDialog::setEmailFilter(const QString &filter)
{
    m_emailFilter = filter;
    // Set the text first: checking the box toggles it and re-evaluates OK.
    m_ui->emailAddressLineEdit->setText(filter);
    m_ui->filterGroupBox->setChecked(!filter.isEmpty());
}

QString AddNewFolderDialog::folderName() const
{
    return m_folderName;
}

QString AddNewFolderDialog::emailFilter() const
{
    return m_emailFilter;
}

bool AddNewFolderDialog::isInputValid() const
{
    if (m_ui->folderNameLineEdit->text().isEmpty())
        return false;
    // With the box unchecked the address is ignored, so a half-typed one cannot block OK.
    if (!m_ui->filterGroupBox->isChecked())
        return true;
    const QString address = m_ui->emailAddressLineEdit->text();
    return matchesWhole(Utils::emailAddressPattern(), address) || matchesWhole(namedAddressPattern(), address);
}

void AddNewFolderDialog::activateOkButton()
{
    m_ui->okBtn->setEnabled(isInputValid());
}

void AddNewFolderDialog::readFromUi()
{
    // Simplified before the comparison, so that "Sent " becomes "Sent", then "sent", and is
    // refused, while "Sent items" passes.
    const QString name = m_ui->folderNameLineEdit->text().simplified();
    static const char *const reserved[] = { "inbox", "outbox", "drafts", "sent", "spam", "trash" };
    const QString lower = name.toLower();
    for (const char *word : reserved) {
        if (lower == QLatin1String(word)) {
            UserPrompt::instance()->warning(
                this, QCoreApplication::applicationName(), tr("You can't create folder with reserved folder name"));
            // Without accept() the dialog stays open with the typed text, and the members keep
            // their earlier values.
            return;
        }
    }
    m_folderName = name;
    // Text left in the address field while the box is unchecked does not become a rule.
    m_emailFilter = m_ui->filterGroupBox->isChecked() ? Utils::extractEmailAddress(m_ui->emailAddressLineEdit->text())
                                                      : QString();
    accept();
}

/*
 * Shows the start page of one account, or of none, and turns button clicks into request signals.
 * updatePage stores the id in m_profileId and refresh derives the title and the visible controls
 * from it; the slots read the same id when they emit. An id of 0 stands for no account throughout.
 * Renaming and deleting a folder first go through chooseFolder and end quietly when nothing was
 * picked.
 */
#include "AccountStartPage.h"
#include "ui_AccountStartPage.h"

#include "Manager.h"
#include "Pictures.h"
#include "SelectCustomFolderDialog.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"

AccountStartPage::AccountStartPage(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::AccountStartPage>())
{
    initPictures();
    m_ui->setupUi(this);
    setWidgetFontSize(m_ui->labelAccountTitle, 4);
    // The list type is spelled out because labels and buttons have different pointer types, from
    // which the braces alone could not deduce a common one.
    for (QWidget *widget : std::initializer_list<QWidget *> { m_ui->labelMessageActions, m_ui->labelFolderActions,
             m_ui->labelAccountActions, m_ui->buttonViewMessages, m_ui->buttonCompose, m_ui->buttonCreateFolder,
             m_ui->buttonRenameFolder, m_ui->buttonDeleteFolder, m_ui->buttonEditAccount, m_ui->buttonAddNorvaneAccount,
             m_ui->buttonAddExternalAccount, m_ui->buttonRemoveAccount })
        setWidgetFontSize(widget, 3);

    connect(m_ui->buttonViewMessages, &QToolButton::clicked, this, &AccountStartPage::slotViewMessagesButtonClicked);
    connect(m_ui->buttonCompose, &QToolButton::clicked, this, &AccountStartPage::slotComposeButtonClicked);
    connect(m_ui->buttonEditAccount, &QToolButton::clicked, this, &AccountStartPage::slotEditAccountButtonClicked);
    connect(m_ui->buttonRemoveAccount, &QToolButton::clicked, this, &AccountStartPage::slotRemoveAccountButtonClicked);
    connect(m_ui->buttonAddNorvaneAccount, &QToolButton::clicked, this,
        &AccountStartPage::slotAddNorvaneAccountButtonClicked);
    connect(m_ui->buttonAddExternalAccount, &QToolButton::clicked, this,
        &AccountStartPage::slotAddExternalAccountButtonClicked);
    connect(m_ui->buttonCreateFolder, &QToolButton::clicked, this, &AccountStartPage::slotCreateFolderButtonClicked);
    connect(m_ui->buttonRenameFolder, &QToolButton::clicked, this, &AccountStartPage::slotRenameFolderButtonClicked);
    connect(m_ui->buttonDeleteFolder, &QToolButton::clicked, this, &AccountStartPage::slotDeleteFolderButtonClicked);
    // m_profileId is still 0 here, so the page starts with the bare title and without the
    // account's controls.
    refresh();
}

// Defined here because the unique_ptr needs the complete Ui type to delete it, and the header only
// declares that type.
AccountStartPage::~AccountStartPage() = default;

void AccountStartPage::updatePage(int profileId)
{
    // Negative ids are folded into 0, so -1 also shows the page without an account.
    m_profileId = profileId > 0 ? profileId : 0;
    refresh();
}

void AccountStartPage::refresh()
{
    const bool hasAccount = m_profileId > 0;
    QString title = tr("Mail Account");
    if (hasAccount) {
        bool ok = false;
        const Profile profile = Manager::instance()->profile(m_profileId, &ok);
        title += QLatin1String(" - ") + (ok ? profile.email() : QString());
    }
    m_ui->labelAccountTitle->setText(title);
    m_ui->groupBoxWrapper->setVisible(hasAccount);
    m_ui->buttonEditAccount->setVisible(hasAccount);
    m_ui->buttonRemoveAccount->setVisible(hasAccount);
}

// Blocks until the chooser closes. Callers test for an id above 0, so a cancelled dialog and an
// accepted one without a folder are treated alike.
int AccountStartPage::chooseFolder()
{
    SelectCustomFolderDialog dialog(m_profileId);
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return 0;
    return dialog.selectedFolderId();
}

void AccountStartPage::slotViewMessagesButtonClicked()
{
    if (m_profileId > 0)
        emit viewMessagesRequested(m_profileId);
}

void AccountStartPage::slotComposeButtonClicked()
{
    if (m_profileId > 0)
        emit composeRequested(m_profileId);
}

void AccountStartPage::slotEditAccountButtonClicked()
{
    // The id is passed on without a check here; refresh hides this button and the remove button
    // while there is no account.
    emit editAccountRequested(m_profileId);
}

void AccountStartPage::slotRemoveAccountButtonClicked()
{
    emit removeAccountRequested(m_profileId);
}

void AccountStartPage::slotAddNorvaneAccountButtonClicked()
{
    emit addNorvaneAccountRequested();
}

void AccountStartPage::slotAddExternalAccountButtonClicked()
{
    emit addExternalAccountRequested();
}

void AccountStartPage::slotCreateFolderButtonClicked()
{
    if (m_profileId > 0)
        emit createFolderRequested(m_profileId);
}

void AccountStartPage::slotRenameFolderButtonClicked()
{
    // Checked before the chooser opens, so that no folder is asked for without an account to take
    // it from.
    if (m_profileId <= 0)
        return;
    const int folderId = chooseFolder();
    if (folderId > 0)
        emit renameFolderRequested(m_profileId, folderId);
}

void AccountStartPage::slotDeleteFolderButtonClicked()
{
    if (m_profileId <= 0)
        return;
    // The request is emitted only for a real folder id; the deletion itself is left to the
    // receiver of the signal.
    const int folderId = chooseFolder();
    if (folderId > 0)
        emit deleteFolderRequested(m_profileId, folderId);
}

#pragma once

// Shared by the invitation tests: the wizard walked to one of its pages over
// the real store, the rows of its address trees, and a prompt that answers
// the retry question of the sending.

#include "AddressBookFixture.h"
#include "ConfirmWizardPage.h"
#include "InviteContactsWizard.h"
#include "InviteWizardPage.h"
#include "ScriptedPrompt.h"
#include "TemplateWizardPage.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace InviteFixture {

// Records boxes like ScriptedPrompt; a message box run through exec() (the
// retry question) is recorded as "question|text|informative|detailed" and
// answered by onQuestion (Cancel when unset).
class InvitePrompt : public ScriptedPrompt
{
public:
    int exec(QDialog *dialog) override
    {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box)
            return QDialog::Rejected;
        boxes << QStringLiteral("question|%1|%2|%3")
                     .arg(box->text(), box->informativeText(), box->detailedText().trimmed());
        questionParents << box->parentWidget();
        questionIcons << box->icon();
        return onQuestion ? int(onQuestion()) : int(QMessageBox::Cancel);
    }

    std::function<QMessageBox::StandardButton()> onQuestion;
    QList<QWidget *> questionParents;
    QList<QMessageBox::Icon> questionIcons;
};

// A contact of the test book with up to three addresses.
inline int addContact(int bookId, const QString &first, const QString &last, const QString &home,
    const QString &work = QString(), const QString &other = QString())
{
    Contact contact;
    contact.setAddressBookId(bookId);
    contact.setFirstName(first);
    contact.setLastName(last);
    contact.setEmailHome(home);
    contact.setEmailWork(work);
    contact.setEmailOther(other);
    if (!AddressBookFixture::manager()->addContact(&contact) || contact.id() <= 0)
        qFatal("cannot add the contact %s", qPrintable(home));
    return contact.id();
}

inline QTreeWidget *tree(QWizardPage *page)
{
    return page->findChild<QTreeWidget *>(QStringLiteral("contactsTreeWidget"));
}

// "address|name|checked" for each row from the top.
inline QStringList rows(QWizardPage *page)
{
    QStringList shown;
    QTreeWidget *widget = tree(page);
    for (int row = 0; row < widget->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = widget->topLevelItem(row);
        shown << QStringLiteral("%1|%2|%3")
                     .arg(item->text(0), item->text(1),
                         item->checkState(2) == Qt::Checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    }
    return shown;
}

inline QLineEdit *lineEdit(QWidget *page, const char *name)
{
    return page->findChild<QLineEdit *>(QLatin1String(name));
}

inline QAbstractButton *button(QWidget *page, const char *name)
{
    return page->findChild<QAbstractButton *>(QLatin1String(name));
}

inline bool nextEnabled(QWizard *wizard)
{
    return wizard->button(QWizard::NextButton)->isEnabled();
}

// The wizard shown, on the address page.
inline std::unique_ptr<InviteContactsWizard> onAddressPage()
{
    auto wizard = std::make_unique<InviteContactsWizard>();
    wizard->show();
    wizard->next();
    return wizard;
}

// The wizard on its last page with every stored address offered, the
// sender text given and everything confirmed.
inline std::unique_ptr<InviteContactsWizard> onPreviewPage(const QString &sender)
{
    auto wizard = onAddressPage();
    lineEdit(wizard->inviteWizardPage(), "fromLineEdit")->setText(sender);
    button(wizard->inviteWizardPage(), "selectAllBtn")->click();
    wizard->next();
    wizard->next();
    return wizard;
}

} // namespace InviteFixture

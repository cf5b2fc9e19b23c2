#pragma once

#include <QList>
#include <QString>
#include <QWizardPage>

#include <memory>

namespace Ui {
class PermissionWizardPage;
}

#include "Contact.h"
class GoogleContactsApi;
class YahooContactsApi;

// Page 1 of the contacts import: the provider's sign-in pages in a web view.
// The code (or verifier) the provider's final page carries goes to the
// source of the chosen provider, whose contacts text then moves the wizard on.
class PermissionWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit PermissionWizardPage(QWidget *parent = nullptr);
    ~PermissionWizardPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;

    void startSignIn();

    // Turns a contacts text ("Full name: A B, email: a, b\r\n" lines) into
    // new contacts, which the caller owns.
    static QList<Contact *> contactsFromText(const QString &text);

    GoogleContactsApi *googleApi() const { return m_googleApi; }
    YahooContactsApi *yahooApi() const { return m_yahooApi; }

signals:
    // The receiver owns the contacts.
    void contactsReceived(QList<Contact *> contacts);

public slots:
    void processAuthUrl(const QString &url);
    void onLoadFinished(bool ok);
    void processContacts(const QString &text);

private:
    std::unique_ptr<Ui::PermissionWizardPage> m_ui;
    bool m_contactsReady = false;
    GoogleContactsApi *m_googleApi = nullptr;
    YahooContactsApi *m_yahooApi = nullptr;
};

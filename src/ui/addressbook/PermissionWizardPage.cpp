/*
 * Takes the user from a provider's sign-in page to a list of contacts. startSignIn asks the chosen
 * source for its sign-in URL, processAuthUrl loads it, onLoadFinished looks for the code in each
 * loaded page and hands it to the same source, and that source's contactsParsed signal leads to
 * processContacts, which emits the contacts and moves the wizard on. The wizard field
 * account_index selects the source throughout: 0 is Google, 1 is Yahoo. m_contactsReady is set
 * when contacts arrive and cleared when the page is left forward.
 */
#include "PermissionWizardPage.h"
#include "ui_PermissionWizardPage.h"

#include "Contact.h"
#include "ContactsNetworkAccess.h"
#include "ContactsSourceConfig.h"
#include "ContactsText.h"
#include "GoogleContactsApi.h"
#include "NamedLogger.h"
#include "UserPrompt.h"
#include "YahooContactsApi.h"

#include <QCoreApplication>
#include <QNetworkCookieJar>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWizard>

static NamedLogger logger("ContactsImporter");

PermissionWizardPage::PermissionWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::PermissionWizardPage>())
{
    m_ui->setupUi(this);
    m_ui->progressBar->hide();
    // The sign-in pages verify their TLS peer as the sources do, with the
    // same extra CAs.
    m_ui->webView->page()->setNetworkAccessManager(
        new ContactsNetworkAccess(ContactsSourceConfig::fromSettings().extraCaCertificates, m_ui->webView->page()));
    connect(m_ui->webView, &QWebView::loadFinished, this, &PermissionWizardPage::onLoadFinished);
}

PermissionWizardPage::~PermissionWizardPage() = default;

void PermissionWizardPage::initializePage()
{
    startSignIn();
}

void PermissionWizardPage::startSignIn()
{
    const int accountIndex = field(QStringLiteral("account_index")).toInt();
    if (accountIndex == 0) {
        logger.debug(this) << "gmail";
        // The source is made once and kept until cleanupPage deletes it, so a repeated sign-in
        // does not connect its signals twice.
        if (!m_googleApi) {
            m_googleApi = new GoogleContactsApi(this);
            connect(m_googleApi, &GoogleContactsApi::authUrl, this, &PermissionWizardPage::processAuthUrl);
            connect(m_googleApi, &GoogleContactsApi::contactsParsed, this, &PermissionWizardPage::processContacts);
        }
        // An unconfigured source falls through to the warning below the branches.
        if (m_googleApi->isConfigured()) {
            m_googleApi->requestAuthUrl(QString());
            return;
        }
    } else if (accountIndex == 1) {
        logger.debug(this) << "yahoo";
        if (!m_yahooApi) {
            m_yahooApi = new YahooContactsApi(this);
            connect(m_yahooApi, &YahooContactsApi::authUrl, this, &PermissionWizardPage::processAuthUrl);
            connect(m_yahooApi, &YahooContactsApi::contactsParsed, this, &PermissionWizardPage::processContacts);
        }
        if (m_yahooApi->isConfigured()) {
            m_yahooApi->requestAuthUrl();
            return;
        }
    } else {
        // Any other index starts nothing and shows nothing.
        return;
    }
    // An installation without the provider's settings cannot sign in at all.
    logger.error(this) << "the contacts source of provider" << accountIndex << "is not configured";
    UserPrompt::instance()->warning(
        this, QCoreApplication::applicationName(), tr("There was an internal error. Please, try later."));
    if (wizard())
        wizard()->close();
}

void PermissionWizardPage::processAuthUrl(const QString &url)
{
    m_ui->webView->load(QUrl(url));
}

void PermissionWizardPage::onLoadFinished(bool ok)
{
    if (!ok)
        return;
    QWebFrame *frame = m_ui->webView->page()->mainFrame();
    const QWebElement codeInput = frame->findFirstElement(QStringLiteral("input#code"));
    const QWebElement shortCode = frame->findFirstElement(QStringLiteral("span#shortCode"));
    // Pages without either element, such as a login form, are left to the user.
    if (codeInput.isNull() && shortCode.isNull())
        return;

    // The code goes only to the source of the provider the user chose, and
    // only from a page that source trusts to carry it.
    const int accountIndex = field(QStringLiteral("account_index")).toInt();
    if (accountIndex == 0 && m_googleApi && !codeInput.isNull()) {
        if (!m_googleApi->isCodePage(frame->url(), frame->title())) {
            logger.warn(this) << "a code element on a page not of this sign-in is ignored";
            return;
        }
        m_googleApi->processAuthCode(codeInput.attribute(QStringLiteral("value")));
    } else if (accountIndex == 1 && m_yahooApi && !shortCode.isNull()) {
        m_yahooApi->processAuthCode(shortCode.toPlainText());
    } else {
        return;
    }
    m_ui->webView->hide();
    m_ui->progressBar->show();
}

QList<Contact *> PermissionWizardPage::contactsFromText(const QString &text)
{
    // For "Full name: Ann Lee, email: a, b" the addresses are cut from behind "email: ": a becomes
    // home and b work, and a fourth address would be dropped. The name runs from position 11 to
    // the ", email: " at 18, giving "Ann" and "Lee".
    static const QString kEmail = QStringLiteral("email: ");
    static const QString kFullName = QStringLiteral("Full name: ");
    static const QString kNameEnd = QStringLiteral(", email: ");
    QList<Contact *> contacts;
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        auto *contact = new Contact;
        const int emailAt = line.indexOf(kEmail);
        // A line without "email: " still gives a contact, only without addresses.
        const QStringList addresses = emailAt < 0
            ? QStringList()
            : line.mid(emailAt + kEmail.size()).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        if (addresses.size() > 0)
            contact->setEmailHome(addresses.at(0));
        if (addresses.size() > 1)
            contact->setEmailWork(addresses.at(1));
        if (addresses.size() > 2)
            contact->setEmailOther(addresses.at(2));

        QString fullName;
        const int nameAt = line.indexOf(kFullName);
        if (nameAt >= 0) {
            const int start = nameAt + kFullName.size();
            const int end = line.indexOf(kNameEnd, start);
            // Without the end mark, -1 takes the rest of the line.
            fullName = line.mid(start, end < 0 ? -1 : end - start);
        }
        if (!fullName.isEmpty()) {
            // Only the first blank splits: "Ann van Lee" becomes "Ann" and "van Lee", while a
            // single word is a first name alone.
            const int blank = fullName.indexOf(QLatin1Char(' '));
            if (blank >= 0) {
                contact->setFirstName(fullName.left(blank));
                contact->setLastName(fullName.mid(blank + 1));
            } else {
                contact->setFirstName(fullName);
            }
        }
        contacts << contact;
    }
    return contacts;
}

void PermissionWizardPage::processContacts(const QString &text)
{
    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    if (text.isEmpty()) {
        prompt->warning(this, title, tr("Specifying account hasn't contacts"));
        if (wizard())
            wizard()->close();
    } else if (text == contactParseErrorText()) {
        // A parse failure arrives through the same signal as the contacts, as the fixed text
        // compared here, so it has to be told apart before contactsFromText runs.
        logger.debug(this) << "contacts parse error";
        prompt->warning(this, title, tr("There was an internal error. Please, try later."));
        if (wizard())
            wizard()->close();
    } else {
        // The flag comes before completeChanged, because the wizard answers that signal by asking
        // isComplete. The contacts go out before next(), so a directly connected receiver has them
        // when the following page is initialised.
        m_contactsReady = true;
        emit completeChanged();
        emit contactsReceived(contactsFromText(text));
        logger.debug(this) << "contacts received";
        if (wizard())
            wizard()->next();
    }
    m_ui->progressBar->hide();
    m_ui->webView->setHtml(QString(), QUrl());
    m_ui->webView->show();
    // A new sign-in is prepared at once: QWizard does not call initializePage when the user
    // returns to a page with Back.
    startSignIn();
}

bool PermissionWizardPage::isComplete() const
{
    return m_contactsReady;
}

bool PermissionWizardPage::validatePage()
{
    // The contacts count for one step forward. The next() in processContacts comes through here
    // too, so the page is incomplete again until another sign-in delivers.
    m_contactsReady = false;
    return true;
}

void PermissionWizardPage::cleanupPage()
{
    m_ui->progressBar->hide();
    m_ui->webView->show();
    m_ui->webView->setHtml(QString(), QUrl());
    // The next sign-in starts without the provider's cookies.
    m_ui->webView->page()->networkAccessManager()->setCookieJar(new QNetworkCookieJar);
    // Deleting the sources drops their connections, so a late answer cannot reach the page;
    // startSignIn makes new ones.
    delete m_googleApi;
    m_googleApi = nullptr;
    delete m_yahooApi;
    m_yahooApi = nullptr;
}

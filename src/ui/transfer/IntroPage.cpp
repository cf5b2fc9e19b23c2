/*
 * Fills a combo box with the accounts the manager lists, keeping profiles of type 4 or 5, and
 * announces the chosen one's id through profileChanged. The page is complete once the box holds an
 * entry.
 */
#include "IntroPage.h"
#include "ui_IntroPage.h"

#include "Manager.h"
#include "NamedLogger.h"

static NamedLogger logger("IntroPage");

IntroPage::IntroPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::IntroPage>())
{
    m_ui->setupUi(this);
    connect(m_ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &IntroPage::slotCurrentProfileChanged);
}

IntroPage::~IntroPage() = default;

void IntroPage::initializePage()
{
    // Clearing a filled box moves its index to -1, so the slot runs and emits profileChanged(0)
    // before the first added item emits its own id.
    m_ui->comboBox->clear();
    bool ok = false;
    const QList<Profile> profiles = Manager::instance()->profilesList(&ok);
    if (ok) {
        for (const Profile &profile : profiles) {
            if (profile.type() == 4 || profile.type() == 5)
                m_ui->comboBox->addItem(profile.email(), profile.id());
        }
    }
    m_complete = m_ui->comboBox->count() > 0;
    emit completeChanged();
}

void IntroPage::slotCurrentProfileChanged()
{
    const int profileId = m_ui->comboBox->currentData(Qt::UserRole).toInt();
    logger.debug(this) << "Profile changed" << profileId;
    emit profileChanged(profileId);
}

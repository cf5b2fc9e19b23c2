#include "ImportPageSelectArchive.h"
#include "ui_ImportPageSelectArchive.h"

#include "NamedLogger.h"
#include "StartFolders.h"
#include "UserPrompt.h"

#include <QDir>

static NamedLogger logger("ImportPageSelectArchive");

// What the open dialog proposes: the newest archive of the start folder when
// there is one, else the folder alone. A name of a file that is not there
// would leave the dialog's Open greyed beside the user's real archive.
static QString proposedArchive()
{
    const QString folder = startFolder(StartFolder::Documents);
    const QFileInfoList archives
        = QDir(folder).entryInfoList({ QStringLiteral("*.nma") }, QDir::Files | QDir::Readable, QDir::Time);
    return archives.isEmpty() ? folder : archives.first().absoluteFilePath();
}

ImportPageSelectArchive::ImportPageSelectArchive(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageSelectArchive>())
{
    m_ui->setupUi(this);
    connect(m_ui->browseButton, &QToolButton::clicked, this, &ImportPageSelectArchive::onBrowseClicked);
    connect(m_ui->archivePathEdit, &QLineEdit::textChanged, this, &ImportPageSelectArchive::onArchivePathChanged);
}

ImportPageSelectArchive::~ImportPageSelectArchive() = default;

QString ImportPageSelectArchive::archivePath() const
{
    return inStartFolder(StartFolder::Documents, m_ui->archivePathEdit->text());
}

void ImportPageSelectArchive::onBrowseClicked()
{
    // A cancelled dialog empties the field, as the chosen file is replaced.
    const QString path = UserPrompt::instance()->openFileName(this, tr("Select NorvaneMail exported data file"),
        proposedArchive(), tr("NorvaneMail Archive (*.nma);;All files (*)"));
    logger.debug(this) << "Archive path:" << path;
    m_ui->archivePathEdit->setText(path);
}

void ImportPageSelectArchive::onArchivePathChanged(const QString &)
{
    // An emptied field leaves nothing to import.
    emit archivePathChanged(archivePath());
}

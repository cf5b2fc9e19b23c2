/*
 * Turns a typed or browsed file name into the archive's path. Both ways meet in the path edit:
 * every change of its text emits archivePathChanged with the result of archivePath(), so listeners
 * get the completed path and not the raw text.
 */
#include "ExportPageSelectArchive.h"
#include "ui_ExportPageSelectArchive.h"

#include "FileSuffix.h"
#include "NamedLogger.h"
#include "StartFolders.h"
#include "UserPrompt.h"

static NamedLogger logger("ExportPageSelectArchive");

namespace {

const QString archiveSuffix = QStringLiteral("nma");

} // namespace

ExportPageSelectArchive::ExportPageSelectArchive(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageSelectArchive>())
{
    m_ui->setupUi(this);
    connect(m_ui->browseButton, &QToolButton::clicked, this, &ExportPageSelectArchive::onBrowseClicked);
    connect(m_ui->folderPathEdit, &QLineEdit::textChanged, this, &ExportPageSelectArchive::onArchivePathChanged);
}

ExportPageSelectArchive::~ExportPageSelectArchive() = default;

QString ExportPageSelectArchive::archivePath() const
{
    // The import lists archives by their suffix: what is written carries it.
    return withSuffix(inStartFolder(StartFolder::Documents, m_ui->folderPathEdit->text()), archiveSuffix);
}

void ExportPageSelectArchive::onBrowseClicked()
{
    const QString path = UserPrompt::instance()->saveFileName(this, tr("Select export file name"),
        startPath(StartFolder::Documents, QStringLiteral("exported_data")), tr("NorvaneMail Archive (*.nma)"));
    // An empty path means the dialog was cancelled; the earlier choice stays.
    if (path.isEmpty())
        return;
    logger.debug(this) << "Archive path:" << path;
    // A changed text makes the edit emit textChanged, which announces the new path through
    // onArchivePathChanged(), so no signal is emitted here.
    m_ui->folderPathEdit->setText(withSuffix(path, archiveSuffix));
}

void ExportPageSelectArchive::onArchivePathChanged(const QString &)
{
    emit archivePathChanged(archivePath());
}

/*
 * Offers the contents of an extracted archive as a tree of checkboxes. setDataDir() rebuilds the
 * tree from the folders on disk; a click changes the ticks. Both then refresh m_importContacts and
 * m_folders from the tree, and nextId() uses the first to choose the page that follows.
 */
#include "ImportPageSelectDataTypes.h"
#include "ui_ImportPageSelectDataTypes.h"

#include "NamedLogger.h"
#include "TreeCheckState.h"

#include <QDir>
#include <QFileInfo>

static NamedLogger logger("ImportPageSelectDataTypes");

namespace {
// The same numbers as ContactsPage and ProgressPage in ImportDataWizard::PageId; they have to
// change together, or nextId() leads to the wrong page.
constexpr int kContactsPage = 4;
constexpr int kProgressPage = 5;
} // namespace

ImportPageSelectDataTypes::ImportPageSelectDataTypes(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageSelectDataTypes>())
{
    m_ui->setupUi(this);
    connect(m_ui->dataTypesTree, &QTreeWidget::itemClicked, this, &ImportPageSelectDataTypes::onItemClicked);
}

ImportPageSelectDataTypes::~ImportPageSelectDataTypes() = default;

QTreeWidget *ImportPageSelectDataTypes::tree() const
{
    return m_ui->dataTypesTree;
}

// A null parent makes a top-level entry. Items start ticked, so a user who changes nothing imports
// what the tree offers.
QTreeWidgetItem *ImportPageSelectDataTypes::addItem(QTreeWidgetItem *parent, const QString &text, ItemKind kind)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_ui->dataTypesTree);
    item->setText(0, text);
    item->setCheckState(0, Qt::Checked);
    item->setData(0, KindRole, int(kind));
    return item;
}

void ImportPageSelectDataTypes::setDataDir(const QString &path)
{
    m_dataDir = path;
    m_ui->dataTypesTree->clear();
    fill();
    m_ui->dataTypesTree->expandAll();
    // Filling the tree emits no itemClicked, so the members are refreshed here; selectionChanged()
    // is not emitted.
    updateSelection();
}

void ImportPageSelectDataTypes::fill()
{
    const QDir data(m_dataDir);
    // An empty path has to be ruled out first: QDir takes it for the current directory, whose own
    // Messages folder would be offered.
    if (!m_dataDir.isEmpty() && data.exists(QStringLiteral("Messages"))) {
        const QString path = data.filePath(QStringLiteral("Messages"));
        logger.debug(this) << "Read contents of" << path;
        QDir messages(path);
        // exists() also accepts a plain file of this name, hence isDir().
        if (!QFileInfo(path).isDir() || !messages.isReadable()) {
            logger.error(this) << "Failed to open dir:" << path;
        } else {
            const QStringList folders = messages.entryList(
                QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
            // Without a subfolder there is no Messages entry at all.
            if (!folders.isEmpty()) {
                QTreeWidgetItem *top = addItem(nullptr, QStringLiteral("Messages"), MessagesItem);
                for (const QString &folder : folders)
                    addItem(top, folder, FolderItem);
            }
        }
    }
    // The entry depends on contacts.csv itself, the file the contacts page loads; an empty
    // Contacts folder offers nothing.
    if (!m_dataDir.isEmpty() && data.exists(QStringLiteral("Contacts"))) {
        const QString path = data.filePath(QStringLiteral("Contacts"));
        logger.debug(this) << "Read contents of" << path;
        QDir contacts(path);
        if (!QFileInfo(path).isDir() || !contacts.isReadable())
            logger.error(this) << "Failed to open dir:" << path;
        else if (contacts.exists(QStringLiteral("contacts.csv")))
            addItem(nullptr, QStringLiteral("Contacts"), ContactsItem);
    }
}

void ImportPageSelectDataTypes::updateSelection()
{
    ImportExportUtils::selectedDataTypes(m_ui->dataTypesTree, &m_importContacts, &m_folders);
}

void ImportPageSelectDataTypes::onItemClicked(QTreeWidgetItem *item, int column)
{
    if (!item)
        return;
    // The order matters: the click is applied to the tree, the members are read from it, and
    // listeners hear of it last, when nextId() already gives the new answer.
    const bool anything = ImportExportUtils::applyDataTypeClick(m_ui->dataTypesTree, item, column);
    updateSelection();
    emit selectionChanged(anything);
}

int ImportPageSelectDataTypes::nextId() const
{
    // Contacts ticked leads to page 4; otherwise 5 is returned and the contacts page is skipped.
    return m_importContacts ? kContactsPage : kProgressPage;
}

#include "AddressBookWindow.h"

#include <QPushButton>

AddressBookWindow::AddressBookWindow(QWidget *parent)
    : QMainWindow(parent, Qt::Window)
    , m_compose(new QPushButton(tr("Compose"), this))
{
    setObjectName(QStringLiteral("AddressBookWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Address Book"));
    m_compose->setObjectName(QStringLiteral("composeButton"));
    setCentralWidget(m_compose);
}

void AddressBookWindow::setComposeEnabled(bool enabled)
{
    m_compose->setEnabled(enabled);
}

#include "MainWindow.h"

#include "NamedLogger.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

static NamedLogger logger("MainWindow");

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    auto *placeholder = new QLabel(tr("Norvane Mail Client is running."), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(800, 600);
    // The real window shows itself once the mail engine has started; there is
    // no engine yet, so it does so as soon as the event loop runs.
    QTimer::singleShot(0, this, &QWidget::show);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Stand-in for the quit path of the real window (which asks first).
    event->accept();
    QCoreApplication::quit();
}

/*
 * Keeps OK locked until a RandSeeder has counted kMovementLimit steps. Each step moves the
 * progress bar by one, and the seeder's stop leads to the final test that unlocks OK. The result
 * says only whether the user accepted; creating the key pair is left to the caller.
 */
#include "KeyGenDialog.h"
#include "ui_KeyGenDialog.h"

#include "NamedLogger.h"

#include <QPushButton>

static NamedLogger logger("KeyGenDialog");

KeyGenDialog::KeyGenDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::KeyGenDialog>())
{
    m_ui->setupUi(this);
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Connected before start(), so that no step or stop can be missed.
    connect(&m_seeder, &RandSeeder::step, this, &KeyGenDialog::seedStep);
    connect(&m_seeder, &RandSeeder::stopped, this, &KeyGenDialog::seedStopped);
    m_seeder.start({ m_ui->label, m_ui->progressBar, m_ui->buttonBox }, kMovementLimit);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The seeder, destroyed before the widgets, gives them their tracking back.
KeyGenDialog::~KeyGenDialog() = default;

bool KeyGenDialog::requestKeyGeneration(QWidget *parent)
{
    KeyGenDialog dialog(parent);
    dialog.setWindowState(Qt::WindowMaximized);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    logger.debug() << Q_FUNC_INFO << "accepted:" << accepted;
    return accepted;
}

void KeyGenDialog::seedStep()
{
    m_ui->progressBar->setValue(m_ui->progressBar->value() + 1);
}

void KeyGenDialog::seedStopped()
{
    // Stopping is not proof of enough movement: a stop at 1000 of 1024 leaves OK disabled.
    if (m_seeder.count() < m_seeder.limit())
        return;
    m_ui->label->setText(tr("Please press OK Button to generate the key pair"));
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

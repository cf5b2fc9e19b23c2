#pragma once

#include "RandSeeder.h"

#include <QDialog>

#include <memory>

namespace Ui {
class KeyGenDialog;
}

// Collects mouse movements as entropy before a new key pair is generated;
// OK becomes available once enough movements were fed to the random pool.
class KeyGenDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMovementLimit = 1024;

    explicit KeyGenDialog(QWidget *parent = nullptr);
    ~KeyGenDialog() override;

    // Runs the dialog maximised and modally; true when it was accepted.
    static bool requestKeyGeneration(QWidget *parent);

    const RandSeeder &seeder() const { return m_seeder; }

private slots:
    void seedStep();
    void seedStopped();

private:
    std::unique_ptr<Ui::KeyGenDialog> m_ui;
    RandSeeder m_seeder;
};

/*
 * Shows the dictionary folder and the user's words, and writes them back when the button box is
 * accepted. The constructor fills the list from the word file; adding and removing change only the
 * list and set m_userWordsChanged, and saveSettings() then decides what to write. The running
 * Speller is not updated here: its readSettings() has to be called afterwards, with
 * userWordsChanged() telling it whether the words must be loaded again.
 */
#include "SpellCheckDialog.h"
#include "ui_SpellCheckDialog.h"

#include "Speller.h"
#include "StartFolders.h"

#include "UserPrompt.h"

#include <QFile>
#include <QSettings>
#include <QTextStream>
#include <QtDebug>

SpellCheckDialog::SpellCheckDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SpellCheckDialog)
{
    ui->setupUi(this);
    if (Speller *speller = Speller::instance())
        ui->dictPath->setText(speller->dictionaryPath());

    QFile file(Speller::userDictionaryFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "SpellCheckDialog: Cannot open file" << file.fileName() << "for reading!";
    } else {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        QString word;
        while (!stream.atEnd()) {
            stream >> word;
            word = word.trimmed();
            // The newline after the last word keeps the stream from being at its end, so one more
            // read follows and yields an empty word, which must not become a list row.
            if (!word.isEmpty())
                ui->userDictList->insertItem(0, word);
        }
    }

    connect(ui->pathPushButton, &QPushButton::clicked, this, &SpellCheckDialog::changeDictionaryPath);
    connect(ui->add, &QPushButton::clicked, this, &SpellCheckDialog::addUserWord);
    connect(ui->remove, &QPushButton::clicked, this, &SpellCheckDialog::removeUserWord);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SpellCheckDialog::saveSettings);
    ui->userDictList->setFocus();
}

SpellCheckDialog::~SpellCheckDialog()
{
    delete ui;
}

void SpellCheckDialog::changeDictionaryPath()
{
    const QString current = ui->dictPath->text();
    const QString dir = UserPrompt::instance()->existingDirectory(this, tr("Choose dictionary path..."),
        current.isEmpty() ? startFolder(StartFolder::Documents) : current, QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        ui->dictPath->setText(dir);
}

void SpellCheckDialog::addUserWord()
{
    QString word;
    if (!UserPrompt::instance()->textInput(nullptr, tr("Add new word..."), tr("Add new word:"), false, &word)
        || word.isEmpty())
        return;
    ui->userDictList->addItem(word);
    ui->userDictList->setCurrentRow(ui->userDictList->count() - 1);
    m_userWordsChanged = true;
}

void SpellCheckDialog::removeUserWord()
{
    QListWidgetItem *item = ui->userDictList->currentItem();
    if (!item)
        return;
    // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
    delete item;
    m_userWordsChanged = true;
}

void SpellCheckDialog::saveSettings()
{
    Speller *speller = Speller::instance();
    // The path is stored only when it differs from the one in use. An untouched default therefore
    // stays out of the settings file and goes on following Speller::defaultDictionaryPath().
    if (speller && ui->dictPath->text() != speller->dictionaryPath()) {
        QSettings settings(Speller::settingsFilePath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("SpellCheck"));
        settings.setValue(QStringLiteral("dictionaryPath"), ui->dictPath->text());
        settings.endGroup();
    }
    // Without this test an OK with no edits would truncate and rewrite the word file.
    if (!m_userWordsChanged)
        return;
    QFile file(Speller::userDictionaryFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "SpellCheckDialog: Cannot open file" << file.fileName() << "for writing!";
        return;
    }
    for (int i = 0; i < ui->userDictList->count(); ++i)
        file.write((ui->userDictList->item(i)->text() + QLatin1Char('\n')).toUtf8());
}

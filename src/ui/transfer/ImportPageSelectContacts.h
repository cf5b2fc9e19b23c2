#pragma once

#include <QPointer>
#include <QWizardPage>

#include <memory>

#include "QxtCsvModel.h"

namespace Ui {
class ImportPageSelectContacts;
}

// The contacts file of the extracted archive, one checked row per contact.
class ImportPageSelectContacts : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportPageSelectContacts(QWidget *parent = nullptr);
    ~ImportPageSelectContacts() override;

    // Replaces the model by one read from <folder>/Contacts/contacts.csv.
    void loadContacts(const QString &extractionDir);
    // Owned by the page; null until contacts are loaded.
    QxtCsvModel *model() const { return m_model; }

public slots:
    void onSelectAllClicked();
    void onUnselectAllClicked();

private:
    void setAllChecked(Qt::CheckState state);

    std::unique_ptr<Ui::ImportPageSelectContacts> m_ui;
    QPointer<QxtCsvModel> m_model;
};

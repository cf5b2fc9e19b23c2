#pragma once

#include <QWizardPage>

#include <memory>

class Contact;
class QxtCsvModel;

namespace Ui {
class ExportPageSelectContacts;
}

// Every contact of the store, one checked row each; the model is what the
// export writes as the contacts file.
class ExportPageSelectContacts : public QWizardPage
{
    Q_OBJECT

public:
    explicit ExportPageSelectContacts(QWidget *parent = nullptr);
    ~ExportPageSelectContacts() override;

    // Replaces the model by a new one filled from the store.
    void loadContacts();
    // Owned by the page; null until the page is first loaded.
    QxtCsvModel *model() const { return m_model; }

private slots:
    void onSelectAllClicked();
    void onUnselectAllClicked();

private:
    void addContact(const Contact &contact);
    void setAllChecked(Qt::CheckState state);

    std::unique_ptr<Ui::ExportPageSelectContacts> m_ui;
    QxtCsvModel *m_model = nullptr;
};

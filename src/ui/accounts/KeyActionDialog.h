#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class KeyActionDialog;
}

// Asks what to do when the account's public key does not match the one the
// registry publishes: synchronise the key store, generate a new pair, or
// upload the current public key. A device without a key store for the
// account yet is told so, with the same choices (no upload: there is no key).
class KeyActionDialog : public QDialog
{
    Q_OBJECT

public:
    enum Action {
        NoAction = 0,
        SyncKeystore = 1,
        GenerateKeyPair = 2,
        UploadPublicKey = 3,
        Cancel = 4,
    };
    Q_ENUM(Action)

    explicit KeyActionDialog(QWidget *parent = nullptr);
    ~KeyActionDialog() override;

    // Shows userName, offers the upload choice only when canUpload, runs the
    // dialog modally and returns the choice.
    static Action requestAction(QWidget *parent, const QString &userName, bool canUpload);

    Action action() const { return m_action; }
    void setUserName(const QString &userName);
    void setUploadAllowed(bool canUpload);
    // False: the title and text say that this device has no key store for
    // the account yet; true: they say the keys do not match.
    void setLocalKeyPresent(bool present);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onButtonClicked();

private:
    std::unique_ptr<Ui::KeyActionDialog> m_ui;
    Action m_action = NoAction;
    QString m_mismatchTitle;
    QString m_mismatchText;
};

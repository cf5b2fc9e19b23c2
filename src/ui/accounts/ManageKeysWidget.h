#pragma once

#include "KeyManager.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class ManageKeysWidget;
}

// The key page of an account's settings: when the current key pair was
// generated, the state of its synchronisation, and buttons to synchronise
// the key store, generate a pair and check the key against the registry.
// It shows one KeyManager (its own until setKeyManager hands it another)
// and passes the buttons to the key-store observer or the manager.
class ManageKeysWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ManageKeysWidget(QWidget *parent = nullptr);
    ~ManageKeysWidget() override;

    void setKeyManager(QObject *manager);
    KeyManager *keyManager() const { return m_keyManager; }
    void setMicroAdminHost(const QString &host);
    void setMicroAdminPort(quint16 port);

    // The status label's text of a KeyManager::KeySyncStatus; null for an unknown value.
    static QString statusText(int status);

signals:
    void startActivity(const QString &text);
    void endActivity();
    void newKey();
    void keyImported();
    void keyMatched(const QString &userName);
    void failedToVerifyKey();

public slots:
    void onGenerateKeyPairButtonClicked();
    void onSyncKeystoreButtonClicked();
    void onCheckKeyButtonClicked();
    void onStatusChanged(KeyManager::KeySyncStatus previous, KeyManager::KeySyncStatus current);
    void updateUi();

private:
    void connectKeyManager();
    void disconnectKeyManager();
    void showState(int status);

    std::unique_ptr<Ui::ManageKeysWidget> m_ui;
    QPointer<KeyManager> m_keyManager;
    QList<QMetaObject::Connection> m_connections;
};

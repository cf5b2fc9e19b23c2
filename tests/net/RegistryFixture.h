#pragma once

#include "FakeRegistry.h"
#include "RegistryReply.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <memory>

// One fake registry per test function, and the client pointed at it through
// config.cfg in a folder that stays the same for the whole test process (the
// configuration reader and the CA holder are process-wide).
struct RegistryFixture
{
    static QString configDir()
    {
        static const QString dir = TestEnv::freshDir(QStringLiteral("installation"));
        return dir;
    }

    // Short waits so failures and silences end quickly.
    static void useShortTimeouts()
    {
        NorvaneMail::RegistryReply::Timeouts timeouts;
        timeouts.replyMs = 500;
        timeouts.handshakeMs = 5000;
        timeouts.lineWaitMs = 100;
        timeouts.lineAttempts = 5;
        NorvaneMail::RegistryReply::setTimeouts(timeouts);
    }

    // Starts a registry and points the client at it.
    static std::unique_ptr<FakeRegistry> start(
        const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey())
    {
        auto registry = std::make_unique<FakeRegistry>();
        if (!certificate.isNull())
            registry->setCertificate(certificate, key);
        if (!registry->start() || !registry->writeConfig(configDir()))
            return nullptr;
        SettingsProvider::setConfigDir(configDir());
        SettingsProvider::instance()->reload();
        return registry;
    }
};

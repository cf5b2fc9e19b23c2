#pragma once

#include <QObject>
#include <QWebKitPlatformPlugin>

// The web views' platform plug-in, compiled in as a static Qt plug-in. Its
// only extension is the spell checker. The executable and every test that
// shows an editor say Q_IMPORT_PLUGIN(QtWebKitPlugin) once.
class QtWebKitPlugin : public QObject, public QWebKitPlatformPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qtwebkit.QtWebKit.QtWebKitPlugins")
    Q_INTERFACES(QWebKitPlatformPlugin)
public:
    ~QtWebKitPlugin() override;

    bool supportsExtension(Extension extension) const override;
    // A new SpellCheck (owned by the caller) for the spell checker, else null.
    QObject *createExtension(Extension extension) const override;
};

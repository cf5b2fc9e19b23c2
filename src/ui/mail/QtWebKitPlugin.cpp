// The plug-in instance function moc writes must be the static form.
#ifndef QT_STATICPLUGIN
#define QT_STATICPLUGIN
#endif

#include "QtWebKitPlugin.h"

#include "SpellCheck.h"

QtWebKitPlugin::~QtWebKitPlugin() = default;

bool QtWebKitPlugin::supportsExtension(Extension extension) const
{
    return extension == SpellChecker;
}

QObject *QtWebKitPlugin::createExtension(Extension extension) const
{
    if (extension == SpellChecker)
        return new SpellCheck;
    return nullptr;
}

#include "moc_QtWebKitPlugin.cpp"

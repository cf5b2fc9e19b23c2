/*
 * Sets a web view to what zoomFactor() returns; null is ignored.
 */
#include "WebViewZoom.h"

#include "Utils.h"

#include <QWebView>

namespace Utils {

void applyZoomFactor(QWebView *view)
{
    if (view)
        view->setZoomFactor(zoomFactor());
}

} // namespace Utils

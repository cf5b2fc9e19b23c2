#pragma once

class QWebView;

namespace Utils {

// The view's zoom factor: the screen's logical horizontal DPI over 96.
void applyZoomFactor(QWebView *view);

} // namespace Utils

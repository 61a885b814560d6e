// The widget every browser is made of: WebKit's web view, able to be hidden without
// leaving the window. WebKit draws a page only into a mapped view, and starts its next
// frame only once the last one was taken; a view hidden the ordinary way is therefore
// still blank when it is shown again, and fills in some hundred milliseconds later.
#pragma once

#include <webkit/webkit.h>

namespace engine::webkit {

// A new view with the given construct properties (name, value pairs, null-terminated),
// as g_object_new takes them; floating.
WebKitWebView* NewWebView(const char* firstProperty, ...) G_GNUC_NULL_TERMINATED;

// Hidden, the view stays mapped and keeps drawing, but what it draws is thrown away, it
// takes no pointer input and cannot hold the keyboard focus (it gives it up). Also shows
// a view that was hidden the ordinary way.
void SetWebViewHidden(WebKitWebView* view, bool hidden);

}  // namespace engine::webkit

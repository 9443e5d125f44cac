#pragma once

// Outside-account login in the user's own web browser.
//
// ShowBrowser opens the provider's login page in the browser and waits for
// the result: the platform's page ends the login with a quorvel:// link, the
// desktop hands it to quorvel-url-handler, which starts QuorvelLive with the
// single argument "data=<payload>"; that process puts the payload into the
// shared-memory segment "castrelthirdlogin", where this library picks it up.

#include <QtGlobal>
#include <qwindowdefs.h>

#include <functional>

#if defined(CASTREL_WEBBROWSER_BUILDING)
#define CASTREL_WEBBROWSER_EXPORT __attribute__((visibility("default")))
#else
#define CASTREL_WEBBROWSER_EXPORT
#endif

// Receives the login result as "data=<payload>", on a thread of the library.
using BrowserResultCallback = std::function<void(const char*)>;

// The result instead when the browser could not be opened after all: the
// opener the page was handed to ended with an error before any login came
// back.
inline constexpr const char* kBrowserNotOpened = "error=browser";

// Opens url (zero-terminated UTF-16) in the browser and calls callback once
// with the result of that login. Only one login waits at a time: a new call
// abandons the previous one, and so does the destruction of the window
// parent. A result that was waiting before the call is thrown away, since it
// belongs to no login of this call. Returns 0 when the page was handed to a
// browser, -1 when no browser could be started (then callback is never
// called). The browser starts with the user's environment; the command that
// failed is logged.
extern "C" CASTREL_WEBBROWSER_EXPORT int ShowBrowser(WId parent, const wchar_t* title, const ushort* url,
                                                     BrowserResultCallback callback);

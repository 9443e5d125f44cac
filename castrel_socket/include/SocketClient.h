#pragma once

#include "CastrelSocketExport.h"

#include <functional>
#include <string>

// Runs once the socket is connected, on the connection's thread.
using ConnectedCallback = std::function<void()>;
// Runs when the connection is lost (code 1001: connect failed, dropped by
// the peer, a broken frame, or the heartbeat timed out); not after Close.
using SocketCloseCallback = std::function<void(int code)>;

// The one chat-server connection of the process. Every member may be called
// from any thread, callbacks included.
class CASTREL_SOCKET_EXPORT SocketClient {
public:
    // Drops any current connection and connects to address (dotted form) and
    // port. False when the address isn't one; then nothing is called back.
    static bool Connect(const std::string& address, int port, const ConnectedCallback& callback);
    static bool IsConnected();
    // Closes the connection; replies still under way are dropped.
    static void Close();
    // An empty function clears the callback.
    static void SetSocketCloseCallBack(const SocketCloseCallback& callback);
};

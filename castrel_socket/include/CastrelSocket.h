#pragma once

// Castrel_Socket: the platform client library.
#include "BizResponse.h"
#include "ChatServices.h"
#include "HttpDownloadService.h"
#include "LoginService.h"
#include "SocketClient.h"
#include "SocketResponse.h"
#include "SocketWire.h"
#include "socket_wire.pb.h"

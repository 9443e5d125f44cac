#pragma once

#include <QString>
#include <QtGlobal>

// Every Qt message of the program goes through logMessageHandler, which
// appends "[yyyy-MM-dd hh:mm:ss]-- message" to debug.log, warning.log,
// critical.log or fatal.log in the data folder's logs folder. Info messages
// are dropped. One mutex keeps lines of different threads whole.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The logs folder: dataFolderPath() + "/logs".
QString logFolderPath();

#pragma once

#include <QString>
#include <QtGlobal>

// Routes fatal events to the error log: critical and fatal toolkit messages, exceptions that reach
// std::terminate, and crashes. Replaces (does not chain) earlier handlers. Call once per run.
void installCrashHandlers();

// The three hooks, exposed for tests.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
[[noreturn]] void terminateHandler();

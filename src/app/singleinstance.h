#pragma once

#include <QString>

// True when this process is the first instance of the session and may go on. False when another
// instance already runs, after trying to bring that instance's window to the front.
// When the instance lock belongs to another user it is left alone and the instance goes on as the
// first; *refusedLockLine then receives the start-up log line that says so.
// Needs the application object.
bool checkSingleInstance(QString *refusedLockLine = nullptr);

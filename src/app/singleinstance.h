#pragma once

// True when this process is the first instance of the session and may go on. False when another
// instance already runs, after trying to bring that instance's window to the front.
// Needs the application object.
bool checkSingleInstance();

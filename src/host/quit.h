// The process's one quit flag, and the things that set it. Once set it stays set.
#pragma once

namespace zelkor {

/// Any thread may call, and so may a signal handler.
void requestQuit();

bool isQuitRequested();

void waitForQuit();

/// An interrupt, a hang-up or a request to terminate sets the flag from now on.
void installQuitSignals();

/// The `/quit` that `Commands` takes.
void requestQuitFromCommands();

/// Logs that standard input has ended, and sets the flag.
void onStdinClosed();

/// Calls `onStdinClosed` once standard input ends. The thread that waits for it is never joined.
void startStdinWatcher();

} // namespace zelkor

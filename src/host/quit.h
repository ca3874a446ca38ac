// The process's one quit flag, and the things that set it. Once set it stays set.
#pragma once

namespace zelkor {

/// Any thread may call, and so may a signal handler.
void requestQuit();

bool isQuitRequested();

void waitForQuit();

/// An interrupt, a hang-up or a request to terminate sets the flag from now on.
void installQuitSignals();

/// So does the end of standard input. The thread that waits for it is never joined.
void startStdinWatcher();

} // namespace zelkor

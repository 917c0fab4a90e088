#pragma once

class QProcess;

// Children that a test stops the way an operator would: Ctrl+C on Unix (SIGINT), Ctrl+Break on Windows,
// where a console event reaches only a child in a process group of its own.

// Call before start(): on Windows the child gets its own process group.
void makeStoppable(QProcess &process);

// Asks a child started that way to stop; returns whether the request could be sent.
bool askToStop(QProcess &process);

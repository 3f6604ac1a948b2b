#pragma once

// Interrupts (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C, Ctrl-Break and
// the console closing) never stop a run where they land. They are held from
// the start and looked for only at the run's safe points, where the image is
// still as it was and the temporary file this run made can be removed. From
// the delete on, the run completes and reports its own outcome (files.h
// tells the temporary file's steps).

// Each host implements these four, in its own folder.

// Holds interrupts from here on; start_process calls it.
void hold_interrupts();

// True when an interrupt waits and the run has not begun to replace the image.
bool interrupt_waiting();

// From here on the run completes whatever arrives: the delete and the rename
// must never be parted.
void complete_despite_interrupts();

// Ends the process by the interrupt that waits, as it would have ended had
// the interrupt not been held (so a shell sees 128 + n).
[[noreturn]] void end_by_interrupt();

// The same on every host, in interrupts.cpp.

// A safe point: with an interrupt waiting, the run ends here without a
// word, and removes the temporary file it made.
void stop_if_interrupted();

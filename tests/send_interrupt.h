#pragma once

// Sends this process an interrupt as the user's would come: `signal` on
// POSIX, Ctrl-C on Windows; it has reached the program when this returns.
void send_interrupt(int signal);

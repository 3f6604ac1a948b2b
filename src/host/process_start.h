#pragma once

// Gives the program its arguments as the host holds them, in UTF-8: on
// Windows they are read again from the UTF-16 command line, since the ANSI
// ones have lost every character outside the code page (or, worse, turned
// it into a look-alike). Also lets the console show UTF-8 messages.
void start_process(int &argument_count, char **&arguments);

// A stop asked by SIGINT or SIGTERM, for the commands that give up their work
// on one (speak, batch): the first signal is noted and the work stops at its
// next step; a second ends the process at once.
#pragma once

// Installs the handler. The flag stays false until a stop is asked.
void cli_stop_on_signals();

// Set by the handler once a stop is asked; work loops read it.
const volatile bool* cli_stop_flag();

// After the work was given up: ends the process as the signal that asked
// would have; 128 + its number should the process go on.
int cli_stop_end();

// The "rkcmd" service console: reads and changes camera parameters, talks to the MCU and
// the LTE module directly and starts upgrades. Its texts go to the console (stdout).
#pragma once

// The handler: argv[0] is "rkcmd", argv[1] the command word.
int rk_cmd_line_process(unsigned argc, char** argv);

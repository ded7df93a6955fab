// Package files on the card: waiting for the card, deleting a package (or, in factory mode,
// only its flag), marker files. Kept apart from the flows so a program can use the MCU
// transfer without linking the other edition's upgrade flows.
#pragma once

namespace rk::upgrade {

// Waits up to 10 s while the card's state is not known yet.
void wait_card();
// Outside factory mode (no set-up flag) the package and its description go; in factory mode
// only the flag. 0.
int delete_package(const char* set_up_flag, const char* bin, const char* cfg);
// An empty marker file, written atomically.
void touch(const char* path);

}  // namespace rk::upgrade

// The modem's view of the camera parameters and the parameter block of trailcam-mqtt:
// loaded from the block before the modem dialogues, written back (bounded to the block's
// field sizes) after them, with the block's save flag raised by the caller when it changed.
#pragma once

#include "rk_modem_context.h"
#include "rk_param_layout.h"

namespace rk::modem {

void params_from_block(const RkCustomerParam& block, ModemParams& out);
// Only the send settings the modem reads at the moment of use (SendMode, RemoteControl).
void settings_from_block(const RkCustomerParam& block, ModemParams& out);
// The stored position (Latitude, Longitude: 32 bytes) is cleared; true when either was set.
bool clear_position_in_block(RkCustomerParam& block);
// Copies the fields the modem writes; true when any byte of the block changed. A value
// longer than its field is cut at the field size (the terminator always fits).
bool params_to_block(const ModemParams& in, RkCustomerParam& block);

}  // namespace rk::modem

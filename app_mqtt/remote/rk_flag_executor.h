// The flag executor: at the end of a send cycle it carries out what the cloud flagged, in
// a fixed order: the module MQTT path after a remote-control change, a requested batch
// send, the subscribed pictures and videos, then factory reset, card format and reboot.
// The last three wait while a module or firmware update is flagged: their flags stay set
// for a later run.
#pragma once

namespace rk::remote {

// 0, or the update state that kept a flagged reboot from happening.
int excute_sms_command();

// The statistics file survives a card format by a copy in /tmp.
inline constexpr const char* kStatisticsOnCard = "/sdcard/mmcblk0p1/ka7_static.bin";
inline constexpr const char* kStatisticsKeptAside = "/tmp/ka7_static.bin";

}  // namespace rk::remote

// What the protocol layer needs from the application, reached only through the tables the
// application registered (camera, general) and the attribute operations. One place, so the
// protocol code reads as the protocol.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>

namespace pelto::app {

int poweron_type();     // camera slot 27
int remote_control();   // camera slot 47
int save_settings();    // camera slot 76

// General-table actions started by commands (slot numbers of the general table).
enum class Action { video_hd_request = 0, module_update = 1, fw_update = 2, delay_shutdown = 3, get_pic = 4,
                    get_video = 5, format_sdcard = 6, reset_to_factory = 7, reboot_camera = 10 };
int run_action(Action a, const char* payload);

void command_received();          // slot 16: a command must be handled
void notify_state(int state);     // slot 17: cloud state to the application

// "changed_settings": check every entry (0 all pass, else -1 with the error text naming
// each refused key), then apply them all and save.
int check_settings(const cJSON* changed, char* error, size_t size);
int apply_settings(const cJSON* changed);
int pack_settings(cJSON* object);
int pack_status(cJSON* object);

}  // namespace pelto::app

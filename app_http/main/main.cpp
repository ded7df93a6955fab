// trailcam-http: the connectivity program of the HTTP edition. It takes no arguments.
#include "rk_app_http_wiring.h"
#include "rk_edition.h"
#include "rk_startup_http.h"

int main() {
  rk::set_edition(rk::Edition::http);
  rk::http::wire_program();
  return rk_http_program_entry();
}

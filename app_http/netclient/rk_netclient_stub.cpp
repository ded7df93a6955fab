// Placeholder bodies until the clients land: every transfer fails.
#include "rk_netclient.h"

// Answers the client calls without touching the network, so that code using them can be linked and
// run. The functions share their names with the real clients, so a program can link only one of
// the two sets.
void servers_init(int, int) {}
void set_verbose_log(int) {}
void set_ssl_verify(int) {}
int ftp_manager_init(const char*, int, int, const char*, const char*) { return 0; }
void ftp_manager_uninit() {}
int ftp_upload_file(const char*, const char*, long) { return 2; }
int ftp_download_file(const char*, const char*, long) { return 2; }
int ftp_service_available(long) { return 1; }
// Sets up the request as the real client does, so result reads -1 from the start.
void new_servers_http(RkHttpRequest* r, const char* url) {
  if (!r) return;
  *r = RkHttpRequest{};
  r->url = url;
  r->result = -1;
}
void delete_servers_http(RkHttpRequest*) {}
int http_get(RkHttpRequest*) { return -1; }
int http_post(RkHttpRequest*) { return -1; }
int http_put(RkHttpRequest*) { return -1; }
// Null is also the real client's answer to refused arguments, so callers have to handle it anyway.
RkSmtpRequest* new_servers_smtp(const char*, const char*, const char*, const char*, const char*, const char*, int) {
  return nullptr;
}
void delete_servers_smtp(RkSmtpRequest*) {}
void smtp_set_date(RkSmtpRequest*, const char*) {}
void smtp_set_body(RkSmtpRequest*, const char*) {}
int smtp_add_attachment(RkSmtpRequest*, const char*) { return -1; }
void smtp_set_timeout(RkSmtpRequest*, long) {}
int smtp_send_email(RkSmtpRequest*) { return -1; }

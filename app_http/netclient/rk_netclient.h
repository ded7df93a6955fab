// Service clients of trailcam-http over libcurl: FTP(S) upload, download and connect check,
// HTTP GET/POST/PUT and SMTP with MIME parts. Each operation builds one easy handle, runs the
// transfer on the calling thread and releases everything before it returns. TLS peers are
// always verified against the board's CA bundle; libcurl's global set-up runs once per
// process.
#pragma once

#include <cstddef>

// ---- Client switches ----
// `verbose` 1 keeps libcurl's own trace off; 0 turns on a trace that masks credentials.
// `certificate` is kept for the record: peer verification is never switched off.
void servers_init(int verbose, int certificate);
void set_verbose_log(int verbose);
void set_ssl_verify(int verify);

// ---- FTP ----
// The FTP manager's configuration (copied). `tlsSwitch` 0 requires TLS on the control and
// data connections (explicit FTPS). Always 0.
int ftp_manager_init(const char* host, int port, int tlsSwitch, const char* user, const char* password);
void ftp_manager_uninit();
// One transfer with the stored configuration; libcurl's result (0 success). `timeoutMs` 0:
// no limit. The remote name is escaped into the URL; a missing configuration or local file
// gives a non-zero result.
int ftp_upload_file(const char* remoteName, const char* localPath, long timeoutMs);
int ftp_download_file(const char* remoteName, const char* localPath, long timeoutMs);
// 1 when the server could not be reached (connect and, with TLS, the TLS log-in), 0 when it could.
int ftp_service_available(long timeoutMs);

// ---- HTTP ----
struct RkHttpRequest {
  const char* url;
  const char* body;                 // POST; null sends "{}"
  const char* localPath;            // PUT
  const char* const* headers;       // PUT: null-terminated list of extra header lines
  char* response;                   // out: the response body (malloc'ed, NUL-terminated)
  size_t responseLength;            // out
  long status;                      // out: HTTP status
  int result;                       // out: libcurl's result, -1 before a transfer
  long timeoutMs;                   // 0: no limit
};
// Initialises a request (url copied by reference); release with delete_servers_http.
void new_servers_http(RkHttpRequest* request, const char* url);
void delete_servers_http(RkHttpRequest* request);  // frees the response
int http_get(RkHttpRequest* request);
int http_post(RkHttpRequest* request);
int http_put(RkHttpRequest* request);

// ---- SMTP ----
struct RkSmtpRequest;
// Stores the seven arguments (copied). The URL, recipient and sender address must be
// present, and with `authentication` set the user name and password; a value that could
// start a new header line or SMTP command (CR, LF, control characters) is refused. Null
// when refused. The log-in and the mail always travel over TLS (STARTTLS required).
RkSmtpRequest* new_servers_smtp(const char* url, const char* recipient, const char* from,
                                const char* user, const char* password, const char* subject,
                                int authentication);
void delete_servers_smtp(RkSmtpRequest* request);
void smtp_set_date(RkSmtpRequest* request, const char* date);
void smtp_set_body(RkSmtpRequest* request, const char* text);
// Adds a file attachment (the path is copied).
int smtp_add_attachment(RkSmtpRequest* request, const char* path);
void smtp_set_timeout(RkSmtpRequest* request, long timeoutMs);
// Sends the mail (text part, base64 attachments); libcurl's result, or -1 without a body
// and without attachments (such a mail is never reported as sent).
int smtp_send_email(RkSmtpRequest* request);

// The CA bundle (board path) the clients verify servers against; null restores the
// board's default bundle.
void servers_ca_set(const char* ca_board_path);

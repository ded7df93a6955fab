// Mail over SMTP: header lines, a text part and file attachments as MIME parts. The log-in
// and the mail travel only over TLS (STARTTLS required, or smtps).
#include <memory>
#include <string>
#include <vector>

#include "rk_log.h"
#include "rk_netclient.h"
#include "rk_netclient_internal.h"

// Builds one mail from stored values and sends it over SMTP. new_servers_smtp checks and copies
// the addresses and log-in, the setters add date, text, attachments and time limit, and
// smtp_send_email turns them into header lines, a recipient list and MIME parts for one blocking
// transfer. Sending changes nothing in the request but result, so the same request can be sent
// again. The caller releases it with delete_servers_smtp.
struct RkSmtpRequest {
  std::string url, recipient, from, user, password, subject, date, body;
  bool authentication = false;
  std::vector<std::string> attachments;
  long timeout_ms = 0;
  int result = -1;
};

namespace {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// Adds a copy of the line. On failure the old list stays whole and owned. On success ownership is
// dropped before the reset, because libcurl normally returns the same head and the reset would
// otherwise free it.
bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

using rk::netclient::header_safe;

RkSmtpRequest* new_servers_smtp(const char* url, const char* recipient, const char* from, const char* user,
                                const char* password, const char* subject, int authentication) {
  const auto present = [](const char* s) { return s && *s; };
  // With authentication the user name must have text, but the password need only be non-null: an
  // empty one is accepted.
  if (!present(url) || !present(recipient) || !present(from) || (authentication && (!present(user) || !password))) {
    RK_LOGE("new_servers_smtp failed.\n");
    return nullptr;
  }
  // Values that end up in header lines or SMTP commands must not start a new line.
  for (const char* v : {url, recipient, from, user ? user : "", subject ? subject : ""}) {
    if (!header_safe(v)) {
      RK_LOGE("new_servers_smtp failed.\n");
      return nullptr;
    }
  }
  auto* r = new RkSmtpRequest;
  r->url = url;
  r->recipient = recipient;
  r->from = from;
  r->user = user ? user : "";
  r->password = password ? password : "";
  r->subject = subject ? subject : "";
  r->authentication = authentication != 0;
  return r;
}

void delete_servers_smtp(RkSmtpRequest* r) { delete r; }

void smtp_set_date(RkSmtpRequest* r, const char* date) {
  // A date with control characters is ignored and the earlier one stays.
  if (r && date && header_safe(date)) r->date = date;
}
void smtp_set_body(RkSmtpRequest* r, const char* text) {
  if (r) r->body = text ? text : "";
}
int smtp_add_attachment(RkSmtpRequest* r, const char* path) {
  if (!r || !path || !*path) return -1;
  // The path is not opened here; an unreadable file shows up only in smtp_send_email, which then
  // sends nothing.
  r->attachments.emplace_back(path);
  return 0;
}
void smtp_set_timeout(RkSmtpRequest* r, long timeoutMs) {
  if (r) r->timeout_ms = timeoutMs;
}

int smtp_send_email(RkSmtpRequest* r) {
  if (!r) {
    RK_LOGE("null pointer.\n");
    return -1;
  }
  if (r->body.empty() && r->attachments.empty()) {
    RK_LOGE("mail without text and attachments not sent\n");
    return r->result = -1;
  }
  std::string ca_real;
  rk::netclient::Handle h = rk::netclient::make_handle("smtp,smtps", ca_real);
  if (!h) return r->result = CURLE_FAILED_INIT;
  CURL* c = h.get();

  Slist headers;
  const std::string date = "Date: " + r->date;
  const std::string to = "To: " + r->recipient;
  // With from "box" and user "u1" this gives "From: box(u1)"; in a mail header the part in
  // parentheses is a comment.
  const std::string from = "From: " + r->from + (r->user.empty() ? "" : "(" + r->user + ")");
  const std::string subject = "Subject: " + r->subject;
  RK_LOGI("HEADERS_NAME_DATE:%s\n", date.c_str());
  RK_LOGI("HEADERS_NAME_TO:%s\n", to.c_str());
  RK_LOGI("HEADERS_NAME_FROM:%s\n", from.c_str());
  RK_LOGI("HEADERS_NAME_SUBJECT:%s\n", subject.c_str());
  // Without a date no Date line is added here.
  if ((!r->date.empty() && !append(headers, date)) || !append(headers, to) || !append(headers, from) ||
      !append(headers, subject)) {
    return r->result = -1;
  }
  Slist recipients;
  if (!append(recipients, r->recipient)) return r->result = -1;

  curl_easy_setopt(c, CURLOPT_URL, r->url.c_str());
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (r->authentication) {
    curl_easy_setopt(c, CURLOPT_USERNAME, r->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, r->password.c_str());
  }
  // The server delivers by these envelope values, not by the To and From header lines. libcurl
  // does not copy the two lists, so headers and recipients must live until the transfer ends.
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, r->from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (r->timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r->timeout_ms);

  // The text goes inside a multipart/alternative part shown inline; attachments follow.
  Mime mime(curl_mime_init(c));
  Mime alt;
  if (!mime) return r->result = -1;
  if (!r->body.empty()) {
    alt.reset(curl_mime_init(c));
    curl_mimepart* text = curl_mime_addpart(alt.get());
    // libcurl copies the text here. Quoted-printable turns UTF-8 bytes into short ASCII lines that
    // mail servers pass on unchanged.
    curl_mime_data(text, r->body.c_str(), CURL_ZERO_TERMINATED);
    curl_mime_type(text, "text/plain; charset=utf-8");
    curl_mime_encoder(text, "quoted-printable");
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_subparts(part, alt.release());  // now owned by `mime`
    curl_mime_type(part, "multipart/alternative");
    Slist inline_header;
    append(inline_header, "Content-Disposition: inline");
    // The 1 makes the part own the header list, so the Slist has to let go of it or it would be
    // freed twice.
    curl_mime_headers(part, inline_header.release(), 1);
  }
  for (const std::string& path : r->attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    // This also takes the file's base name as the attachment name. The content is read during the
    // transfer, so the file must stay in place until then.
    if (curl_mime_filedata(part, rk::netclient::real_path(path).c_str()) != CURLE_OK) {
      RK_LOGE("attachment %s cannot be read\n", path.c_str());
      return r->result = CURLE_READ_ERROR;
    }
    // Mail lines are text: binary files travel base64-encoded.
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) RK_LOGE("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
  r->result = static_cast<int>(rc);
  return r->result;
}

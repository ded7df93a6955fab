// The request file on the card and its push over a plain socket: object names and their
// bounds, the file's bytes, the reads of at most 5 MiB and the store's answers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_storage.h"
#include "rk_test_board.h"

namespace rk::storage {
namespace {

struct NameCase {
  const char* name;
  uint32_t type;
  std::string file;
  // nullopt means that the name must be refused; nothing is shortened to fit.
  std::optional<std::string> object;
};

class ObjectNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ObjectNames, DatePrefixAndBounds) {
  // Each part of the time is padded with zeros, so 2024, 5, 6, 7, 8, 9 becomes 20240506070809,
  // always 14 characters.
  EXPECT_EQ(object_name(GetParam().type, GetParam().file, RkHttpTime{2024, 5, 6, 7, 8, 9}), GetParam().object);
}

// An object name may have 63 characters. The date takes 14, which leaves 49 for the file, so 50 is
// refused. A thumbnail also carries "thumb_", 6 more, so its name of 44 gives 64 and is refused as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectNames,
    ::testing::Values(
        NameCase{"Picture", 1, "GHRE0001.jpg", "20240506070809GHRE0001.jpg"},
        NameCase{"ThumbnailGetsPrefix", 0, "W1000001.JPG", "thumb_20240506070809W1000001.JPG"},
        NameCase{"FillsTheFieldExactly", 1, std::string(63 - 14, 'a'), "20240506070809" + std::string(49, 'a')},
        NameCase{"OneTooLongIsRefused", 1, std::string(50, 'a'), std::nullopt},
        NameCase{"ThumbPrefixCountsToo", 0, std::string(49 - 6 + 1, 'a'), std::nullopt},
        NameCase{"SlashRefused", 1, "../etc/passwd", std::nullopt},
        NameCase{"QuoteRefused", 1, "a\"b.jpg", std::nullopt},
        NameCase{"EmptyRefused", 1, "", std::nullopt}),
    [](const auto& i) { return i.param.name; });

// Several types share one content type; 11 gets the general binary one.
TEST(ContentTypes, ByFileType) {
  const std::vector<std::pair<uint32_t, std::string_view>> table = {
      {0, "image/JPG"},  {1, "image/JPG"},  {8, "image/JPG"},  {9, "image/JPG"},  {2, "video/MOV"},
      {7, "video/MOV"},  {10, "text/plain"}, {12, "text/plain"}, {18, "text/plain"}, {11, "application/octet-stream"}};
  for (const auto& [type, want] : table) EXPECT_EQ(content_type(type), want) << type;
}

struct AnswerCase {
  const char* name;
  std::string answer;
  int result;
};

class StoreAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(StoreAnswers, StatusLine) { EXPECT_EQ(answer_status(GetParam().answer), GetParam().result); }

// The status line must be closed by a line end and hold exactly three digits, so "20" and "2000"
// count as not HTTP rather than as a refusal. The reason text may be absent, and version 1.0 is
// accepted as well as 1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreAnswers,
    ::testing::Values(AnswerCase{"Ok", "HTTP/1.1 200 OK\r\nETag: x\r\n\r\n", 0},
                      AnswerCase{"Forbidden", "HTTP/1.1 403 Forbidden\r\n", kRkStoreRefused},
                      AnswerCase{"NoReason", "HTTP/1.0 200\r\n", 0},
                      AnswerCase{"NoLineEnd", "HTTP/1.1 200 OK", kRkStoreNotHttp},
                      AnswerCase{"NotHttp", "SSH-2.0-OpenSSH\r\n", kRkStoreNotHttp},
                      AnswerCase{"ShortStatus", "HTTP/1.1 20 OK\r\n", kRkStoreNotHttp},
                      AnswerCase{"LongStatus", "HTTP/1.1 2000 OK\r\n", kRkStoreNotHttp}),
    [](const auto& i) { return i.param.name; });

// Records what the push sends; answers with scripted pieces.
class FakeLink : public StoreLink {
 public:
  bool connect_ok = true;
  std::string host;
  uint16_t port = 0;
  // One entry per send() call, so a test can check how the file was divided and not just its
  // bytes.
  std::vector<size_t> sends;
  std::string sent;
  std::deque<std::string> answers;
  bool closed = false;

  bool connect(const std::string& h, uint16_t p) override {
    // Recorded before the result is given, so the target is known even for a connection that
    // fails.
    host = h;
    port = p;
    return connect_ok;
  }
  bool send(const uint8_t* data, size_t length) override {
    sends.push_back(length);
    sent.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  long receive(char* buffer, size_t capacity) override {
    // With nothing left to say it returns 0, as a socket does when the peer has closed.
    if (answers.empty()) return 0;
    std::string a = answers.front();
    answers.pop_front();
    // One piece per call: whatever exceeds the caller's buffer is dropped, not kept for the next
    // call.
    a = a.substr(0, capacity);
    std::memcpy(buffer, a.data(), a.size());
    return static_cast<long>(a.size());
  }
  void close() override { closed = true; }
};

class RequestFileTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    board.write("/misc/provision.conf", "storage_domain = s3.example\n");
    std::strcpy(stats.IMEI, "866123045678901");
    std::strcpy(stats.UploadBucket, "cam-bucket");
    std::strcpy(stats.UploadRegion, "eu-west-1");
    std::strcpy(stats.UploadAccessKeyId, "AKIDEXAMPLE");
    std::strcpy(stats.UploadSecretKey, "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    stats.ServiceDate = {2024, 5, 6, 7, 8, 9};
    rk::log::reset_for_tests();
    rk_log_level_set(RK_LOG_DEBUG);
    rk::log::set_console_writer([this](std::string_view t) { console += t; });
  }
  void TearDown() override { rk::log::set_console_writer(nullptr); }

  // Writes the bytes to the card and returns a record that names them, in the state the request
  // builder expects: type, plain name and card path set, everything else zero.
  RkUploadFile media(uint32_t type, const std::string& name, const std::string& bytes) {
    board.write("/mnt/mmc/DCIM/100QPCAM/" + name, bytes);
    RkUploadFile f{};
    f.fileType = type;
    std::strcpy(f.fileName, name.c_str());
    std::strcpy(f.filePath, ("/mnt/mmc/DCIM/100QPCAM/" + name).c_str());
    return f;
  }

  RkHttpStatistics stats{};
  std::string console;
};

TEST_F(RequestFileTest, HeaderThenMediaBytes) {
  // The length is given because the zero byte in the middle would otherwise end the string. The 16
  // bytes are the 15 written ones and the literal's own closing zero.
  const std::string photo("\xff\xd8photo\0bytes\xff\xd9", 16);
  RkUploadFile f = media(1, "GHRE0001.jpg", photo);
  // This step writes the request head and renames the record to the dated name; rk_file_txt_fill()
  // then appends the media to the file named by txtFilePath, so the two must run in this order.
  ASSERT_EQ(rk_file_http_header_add(&f, &stats), 0);
  EXPECT_STREQ(f.fileName, "20240506070809GHRE0001.jpg");
  EXPECT_STREQ(f.txtFileName, "20240506070809GHRE0001.txt");
  EXPECT_STREQ(f.txtFilePath, "/mnt/mmc/20240506070809GHRE0001.txt");
  EXPECT_EQ(f.fileSize, photo.size());
  ASSERT_EQ(rk_file_txt_fill(&f), 0);
  const std::string txt = board.read("/mnt/mmc/20240506070809GHRE0001.txt");
  // rfind from position 0 can only match at the very start. The path begins with the IMEI, and the
  // host is the bucket joined to the configured domain.
  EXPECT_EQ(txt.rfind("PUT /866123045678901/20240506070809GHRE0001.jpg HTTP/1.1\r\nHost: cam-bucket.s3.example\r\n", 0), 0u);
  const size_t end = txt.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // The four characters of the blank line are skipped; the rest must be the media alone, zero
  // bytes included.
  EXPECT_EQ(txt.substr(end + 4), photo);
  EXPECT_NE(txt.find("\r\nContent-Length: 16\r\n"), std::string::npos);
  EXPECT_EQ(console.find(stats.UploadSecretKey), std::string::npos);
  // Skips the 10 characters of "Signature=" and looks for the 64 after them in the captured log.
  EXPECT_EQ(console.find(txt.substr(txt.find("Signature=") + 10, 64)), std::string::npos) << "signature logged";
}

TEST_F(RequestFileTest, RefusedWithoutSettingsOrMedia) {
  RkUploadFile f = media(1, "GHRE0001.jpg", "x");
  // Copies of the settings are spoiled one field at a time, so each refusal has a single cause.
  RkHttpStatistics no_secret = stats;
  no_secret.UploadSecretKey[0] = '\0';
  EXPECT_EQ(rk_file_http_header_add(&f, &no_secret), -1);
  RkHttpStatistics hostile_bucket = stats;
  // The bucket becomes part of the host name, where a slash cannot stand.
  std::strcpy(hostile_bucket.UploadBucket, "evil.com/x");
  EXPECT_EQ(rk_file_http_header_add(&f, &hostile_bucket), -1);
  RkUploadFile missing = f;
  std::strcpy(missing.filePath, "/mnt/mmc/DCIM/100QPCAM/GHRE0404.jpg");
  EXPECT_EQ(rk_file_http_header_add(&missing, &stats), -1);
  // The dated name is stored only on success; otherwise a second try would put a second date in
  // front of the first.
  EXPECT_STREQ(missing.fileName, "GHRE0001.jpg") << "record changed on failure";
}

TEST_F(RequestFileTest, SixMiBGoOutInTwoReadsAndTheAnswerMayComeInPieces) {
  // One MiB above the read limit, so the pushes must be 5 MiB and then 1 MiB, with no byte lost at
  // the seam.
  const std::string big(6u << 20, 'v');
  board.write("/mnt/mmc/big.txt", big);
  FakeLink link;
  // The split falls inside the status number, so the push has to collect pieces until the line is
  // complete.
  link.answers = {"HTTP/1.1 2", "00 OK\r\n"};
  // The first name is the store's, the second is the address that is really connected to; the
  // checks below show that the link receives the second.
  const StoreEndpoint endpoint{"cam-bucket.s3.example", "127.0.0.1", 8080};
  EXPECT_EQ(push_request_file("/mnt/mmc/big.txt", endpoint, link), 0);
  EXPECT_EQ(link.sends, (std::vector<size_t>{5u << 20, 1u << 20}));
  EXPECT_EQ(link.sent, big);
  EXPECT_EQ(link.host, "127.0.0.1");
  EXPECT_EQ(link.port, 8080);
  EXPECT_TRUE(link.closed);
}

TEST_F(RequestFileTest, PushFailures) {
  board.write("/mnt/mmc/r.txt", "PUT / HTTP/1.1\r\n\r\n");
  const StoreEndpoint endpoint{"b.s3.example", "b.s3.example", 80};
  struct Case {
    const char* name;
    bool connect_ok;
    std::deque<std::string> answers;
    int result;
  };
  // No connection and a silent store both give -1, while an answer that came but cannot be used
  // has its own code. The 600 letters hold no line end, so the push must also give up on an answer
  // that never completes a line.
  for (const Case& c : {Case{"NoConnection", false, {}, -1}, Case{"Silence", true, {}, -1},
                        Case{"Forbidden", true, {"HTTP/1.1 403 Forbidden\r\n"}, kRkStoreRefused},
                        Case{"Garbage", true, {std::string(600, 'x')}, kRkStoreNotHttp}}) {
    FakeLink link;
    link.connect_ok = c.connect_ok;
    link.answers = c.answers;
    EXPECT_EQ(push_request_file("/mnt/mmc/r.txt", endpoint, link), c.result) << c.name;
  }
  FakeLink link;
  EXPECT_EQ(push_request_file("/mnt/mmc/none.txt", endpoint, link), -1);
  // A missing request file is noticed before anything goes out on the link.
  EXPECT_TRUE(link.sends.empty());
}

}  // namespace
}  // namespace rk::storage

namespace rk::storage {
namespace {

struct SettingsCase {
  const char* name;
  const char* key_id;
  const char* secret;
  const char* bucket;
  const char* region;
  int result;
};

class UploadSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(UploadSettings, AllFourOrNone) {
  RkHttpStatistics s{};
  // An earlier value is in place so that a refused call that had already stored some of the fields
  // would be caught.
  std::strcpy(s.UploadBucket, "old-bucket");
  const auto& c = GetParam();
  ASSERT_EQ(rk_upload_settings_store(&s, c.key_id, c.secret, c.bucket, c.region), c.result);
  if (c.result == 0) {
    EXPECT_STREQ(s.UploadAccessKeyId, c.key_id);
    EXPECT_STREQ(s.UploadSecretKey, c.secret);
    EXPECT_STREQ(s.UploadBucket, c.bucket);
    EXPECT_STREQ(s.UploadRegion, c.region);
  } else {
    // A refusal leaves the old bucket and an empty secret, even when the faulty field is the last
    // one checked here, the region.
    EXPECT_STREQ(s.UploadBucket, "old-bucket");
    EXPECT_STREQ(s.UploadSecretKey, "");
  }
}

// A secret of 47 characters is stored whole and one of 48 is refused, not cut, since a shortened
// key would only fail later when signing. A slash and a plus are allowed in the secret but a space
// is not, and a slash is refused in the bucket. An empty key id fails the whole set.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadSettings,
    ::testing::Values(
        SettingsCase{"Kept", "AKID", "wJalr/K7+KEY", "cam-bucket", "eu-west-1", 0},
        SettingsCase{"SecretFillsItsField", "AKID", "0123456789012345678901234567890123456789012345X", "b", "r", 0},
        SettingsCase{"SecretTooLong", "AKID", "0123456789012345678901234567890123456789012345XY", "b", "r", -1},
        SettingsCase{"BucketWithSlash", "AKID", "s", "b/../x", "r", -1},
        SettingsCase{"RegionWithQuote", "AKID", "s", "b", "r\"1", -1},
        SettingsCase{"SecretWithSpace", "AKID", "a b", "b", "r", -1},
        SettingsCase{"MissingKeyId", "", "s", "b", "r", -1}),
    [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace rk::storage

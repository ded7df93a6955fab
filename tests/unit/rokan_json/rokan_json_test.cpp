// Path helpers over cJSON: lookups, creation on set, same-kind replacement, refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rokan_json.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The parser gets an explicit length, so the terminator of text is not counted. The returned tree
// belongs to the unique_ptr, and a failed parse gives an empty pointer on which the deleter is not
// run.
Json parse(const std::string& text) { return Json(rokan_json_parse(text.data(), text.size()), cJSON_Delete); }

// The returned count leaves out the terminator. A negative count becomes "<fail>", which matches
// no JSON text, so the caller's comparison fails instead of reading an unfilled buffer. Documents
// printed here must fit in 1024 bytes with their terminator.
std::string print(const cJSON* root) {
  char buf[1024];
  const int n = rokan_json_to_string(root, buf, sizeof buf);
  return n < 0 ? std::string("<fail>") : std::string(buf, static_cast<size_t>(n));
}

// Holds a number, a fraction, a string, a boolean, objects and an array, so lookups can hit the
// wrong kind as well as a missing key. Tests parse their own copy, so a set in one cannot show in
// another.
const char* kDoc = R"({"a":{"b":{"c":7,"s":"txt"},"n":1.5,"t":true},"list":["x","y"],"top":3})";

// The value is compared only when expect_rc is 0; the 0 in the failing rows is a filler.
struct GetCase {
  const char* path;
  int expect_rc;
  int expect_value;
};

class GetInt : public testing::TestWithParam<GetCase> {};

TEST_P(GetInt, ReadsOnlyNumbersAtTheExactPath) {
  const GetCase& c = GetParam();
  Json doc = parse(kDoc);
  // No row expects this number, so it shows both a success that wrote nothing and a failure that
  // wrote something.
  int value = -12345;
  EXPECT_EQ(rokan_json_get_int(doc.get(), c.path, &value), c.expect_rc) << c.path;
  if (c.expect_rc == 0) {
    EXPECT_EQ(value, c.expect_value);
  } else {
    EXPECT_EQ(value, -12345) << "output touched on failure";
  }
}

// Empty keys and the empty path give -1 here, the same as a missing key, whereas the set functions
// report an empty key as -2.
INSTANTIATE_TEST_SUITE_P(RokanJson, GetInt, testing::Values(
    GetCase{"top", 0, 3},
    GetCase{"a.b.c", 0, 7},
    GetCase{"a.n", 0, 1},          // 1.5 truncates like valueint
    GetCase{"a.b.s", -1, 0},       // a string is not a number
    GetCase{"a.b", -1, 0},         // an object is not a number
    GetCase{"a.b.c.d", -1, 0},     // crosses the number 7
    GetCase{"list.x", -1, 0},      // crosses an array
    GetCase{"a.missing", -1, 0},
    GetCase{"A.b.c", -1, 0},       // keys are case-sensitive
    GetCase{"a..c", -1, 0},        // empty key
    GetCase{".top", -1, 0},
    GetCase{"top.", -1, 0},
    GetCase{"", -1, 0}));

// The name becomes the test's suffix, so it must be unique and made of characters GoogleTest
// accepts. The strings before and after are whole documents; in the refusal rows they are equal.
struct SetCase {
  const char* name;
  const char* before;
  const char* path;
  int rc;
  const char* after;
};

class SetInt : public testing::TestWithParam<SetCase> {};

TEST_P(SetInt, CreatesReplacesOrRefuses) {
  const SetCase& c = GetParam();
  Json doc = parse(c.before);
  ASSERT_TRUE(doc);
  EXPECT_EQ(rokan_json_set_int(doc.get(), c.path, 5), c.rc);
  // Compared after refusals too, so half-made changes show: "a..b" on "{}" must not leave an "a"
  // behind when the empty key is met.
  EXPECT_EQ(print(doc.get()), c.after);
}

// Return code -1 means that the document holds another kind of value on the path, -2 that the path
// itself is not acceptable.
INSTANTIATE_TEST_SUITE_P(RokanJson, SetInt, testing::Values(
    SetCase{"NewTopKey", "{}", "k", 0, R"({"k":5})"},
    SetCase{"CreatesIntermediates", "{}", "a.b.c", 0, R"({"a":{"b":{"c":5}}})"},
    SetCase{"ExtendsExistingObject", R"({"a":{"x":1}})", "a.y", 0, R"({"a":{"x":1,"y":5}})"},
    SetCase{"ReplacesNumberInPlace", R"({"a":1,"b":2})", "a", 0, R"({"a":5,"b":2})"},
    SetCase{"RefusesOtherKindAtLeaf", R"({"a":"s"})", "a", -1, R"({"a":"s"})"},
    SetCase{"RefusesCrossingNumber", R"({"a":1})", "a.b", -1, R"({"a":1})"},
    SetCase{"RefusesCrossingString", R"({"a":{"b":"s"}})", "a.b.c", -1, R"({"a":{"b":"s"}})"},
    SetCase{"RefusesCrossingArray", R"({"a":[1]})", "a.b", -1, R"({"a":[1]})"},
    SetCase{"RefusesEmptyKey", "{}", "a..b", -2, "{}"}),
    [](const testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

// The limit counts characters of the whole path without its terminator: 127 are accepted and 128
// give -2, even for a single key.
TEST(RokanJson, PathLengthLimitIs127Characters) {
  Json doc = parse("{}");
  std::string ok(127, 'k');
  std::string too_long(128, 'k');
  EXPECT_EQ(rokan_json_set_int(doc.get(), ok.c_str(), 1), 0);
  EXPECT_EQ(rokan_json_set_int(doc.get(), too_long.c_str(), 1), -2);
  int v = 0;
  EXPECT_EQ(rokan_json_get_int(doc.get(), ok.c_str(), &v), 0);
  EXPECT_EQ(v, 1);
  // A 127-character path of 64 one-letter keys is still walkable.
  std::string deep;
  // The first key has no dot in front, so the path is 64 letters and 63 dots, 127 characters in
  // total.
  for (int i = 0; i < 64; ++i) deep += (i ? ".k" : "k");
  ASSERT_EQ(deep.size(), 127u);
  Json d2 = parse("{}");
  EXPECT_EQ(rokan_json_set_string(d2.get(), deep.c_str(), "v"), 0);
  char out[4];
  EXPECT_EQ(rokan_json_get_string(d2.get(), deep.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "v");
}

TEST(RokanJson, StringsAreBoundedAndKindChecked) {
  Json doc = parse(kDoc);
  // Four bytes hold "txt" and its terminator exactly, so this is the smallest buffer that
  // succeeds.
  char out[4] = "zz";
  EXPECT_EQ(rokan_json_get_string(doc.get(), "a.b.s", out, sizeof out), 0);
  EXPECT_STREQ(out, "txt");
  char small[3];
  // One byte too small. The text is refused rather than shortened, and the buffer is still left as
  // an empty string, so it needs no initial value.
  EXPECT_EQ(rokan_json_get_string(doc.get(), "a.b.s", small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(rokan_json_get_string(doc.get(), "top", out, sizeof out), -1);

  EXPECT_EQ(rokan_json_set_string(doc.get(), "a.b.s", "new"), 0);
  EXPECT_EQ(rokan_json_set_string(doc.get(), "a.b.c", "no"), -1);  // c is a number
  // A null value is a bad argument (-2), not a clash of kinds (-1), although the leaf is a string.
  EXPECT_EQ(rokan_json_set_string(doc.get(), "a.b.s", nullptr), -2);
  EXPECT_EQ(print(doc.get()),
            R"({"a":{"b":{"c":7,"s":"new"},"n":1.5,"t":true},"list":["x","y"],"top":3})");
}

TEST(RokanJson, SetObjTakesOwnershipOnlyOnSuccess) {
  Json doc = parse(R"({"n":1,"o":{"old":1}})");
  // Not wrapped in Json: once the set succeeds, the tree owns this object and doc's deleter frees
  // it.
  cJSON* status = cJSON_CreateObject();
  cJSON_AddNumberToObject(status, "x", 1);
  EXPECT_EQ(rokan_json_set_obj(doc.get(), "msg.status", status), 0);
  cJSON* other = cJSON_CreateObject();
  EXPECT_EQ(rokan_json_set_obj(doc.get(), "o", other), 0);  // object replaces object
  // Both calls below fail, so the object stays with the test throughout and can be offered a
  // second time.
  cJSON* refused = cJSON_CreateObject();
  EXPECT_EQ(rokan_json_set_obj(doc.get(), "n", refused), -1);  // a number is not replaced
  EXPECT_EQ(rokan_json_set_obj(doc.get(), "n.x", refused), -1);
  // Needed because a refused object was not taken over. Deleting status or other in the same way
  // would free them twice, as doc frees them too.
  cJSON_Delete(refused);
  // The replaced "o" keeps its place and is now empty; "msg" was created on the way to "status"
  // and comes last.
  EXPECT_EQ(print(doc.get()), R"({"n":1,"o":{},"msg":{"status":{"x":1}}})");
  // Pointer equality shows that the object itself was linked in, not a copy.
  EXPECT_EQ(rokan_json_get_object(doc.get(), "msg.status"), status);
  // Counts direct members: status has only "x", so 1. A number has no size and gives -1.
  EXPECT_EQ(rokan_json_get_size(doc.get(), "msg.status"), 1);
  EXPECT_EQ(rokan_json_get_size(doc.get(), "n"), -1);
}

TEST(RokanJson, StringArrayCopiesUpToTheLimitAndSkipsWhatDoesNotFit) {
  Json doc = parse(R"({"r":{"pic_request":["I0010001","toolongname_here",5,"I0010002","I0010003"]},"s":"x"})");
  // Two rows of 10 bytes, passed as one flat block with the row width and row count. A row holds 9
  // characters and a terminator, so "I0010001" (8) fits and "toolongname_here" (16) does not.
  char names[2][10] = {};
  // The long name and the number 5 are passed over without using up a row, so "I0010002" lands in
  // the second one; the limit of 2 then leaves "I0010003" out.
  EXPECT_EQ(rokan_json_array_get_string_array(doc.get(), "r.pic_request", &names[0][0], 10, 2), 2);
  EXPECT_STREQ(names[0], "I0010001");
  EXPECT_STREQ(names[1], "I0010002");
  EXPECT_EQ(rokan_json_array_get_string_array(doc.get(), "s", &names[0][0], 10, 2), -1);
  EXPECT_EQ(rokan_json_array_get_string_array(doc.get(), "r.none", &names[0][0], 10, 2), -1);
}

TEST(RokanJson, ParseUsesTheGivenLengthAndPrintRespectsTheBuffer) {
  const char raw[] = {'{', '"', 'a', '"', ':', '1', '}', 'X', 'X'};  // no NUL terminator
  // Seven bytes are exactly {"a":1}; reading past the length would meet the X bytes and, with no
  // terminator, run off the array.
  Json doc(rokan_json_parse(raw, 7), cJSON_Delete);
  ASSERT_TRUE(doc);
  EXPECT_EQ(rokan_json_parse(raw, 9), nullptr);  // trailing garbage inside the length
  const char padded[] = "{\"a\":1} \n";
  // The size is 10: seven characters of JSON, a blank, a newline and the terminator. Trailing
  // blanks and a counted NUL are accepted, unlike the X bytes above.
  Json blanks(rokan_json_parse(padded, sizeof padded), cJSON_Delete);  // counts the NUL too
  EXPECT_TRUE(blanks);
  EXPECT_EQ(rokan_json_parse(raw, 0), nullptr);
  char exact[8];
  // Seven characters and the terminator fill the 8 bytes exactly. With 7 bytes the terminator has
  // no room, and the call fails instead of cutting the text.
  EXPECT_EQ(rokan_json_to_string(doc.get(), exact, sizeof exact), 7);
  EXPECT_STREQ(exact, R"({"a":1})");
  char tight[7];
  EXPECT_EQ(rokan_json_to_string(doc.get(), tight, sizeof tight), -1);
}

TEST(RokanJson, DoublesAndBools) {
  Json doc = parse(kDoc);
  double d = 0;
  bool b = false;
  EXPECT_EQ(rokan_json_get_double(doc.get(), "a.n", &d), 0);
  EXPECT_DOUBLE_EQ(d, 1.5);
  EXPECT_EQ(rokan_json_get_bool(doc.get(), "a.t", &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(rokan_json_get_bool(doc.get(), "top", &b), -1);
  EXPECT_EQ(rokan_json_set_double(doc.get(), "a.n", 12.6), 0);
  EXPECT_EQ(rokan_json_set_bool(doc.get(), "a.t", false), 0);
  // Refused because "top" is a number; the printed document below must therefore still show 3.
  EXPECT_EQ(rokan_json_set_bool(doc.get(), "top", true), -1);
  EXPECT_EQ(print(doc.get()),
            R"({"a":{"b":{"c":7,"s":"txt"},"n":12.6,"t":false},"list":["x","y"],"top":3})");
}

}  // namespace

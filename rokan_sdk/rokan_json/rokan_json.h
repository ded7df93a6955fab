// Path access to cJSON trees for the cloud messages. A key path is dot-separated
// ("status.sd_usage"): each key but the last names an object inside the previous one.
// Setters create missing intermediate objects and replace an existing value of the same
// kind; a path that crosses a non-object, or a leaf of another kind, is refused so a
// message is never silently reshaped.
//
// Results: 0 success, -1 not found / wrong kind / no memory, -2 invalid argument (NULL,
// empty key, path longer than ROKAN_JSON_PATH_MAX).
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>

inline constexpr size_t ROKAN_JSON_PATH_MAX = 127;

// Parses exactly `length` bytes (the payload need not be NUL-terminated); NULL on error.
cJSON* rokan_json_parse(const char* payload, size_t length);
// Prints unformatted into `buffer`; the text length, or -1 when it does not fit / NULL.
int rokan_json_to_string(const cJSON* root, char* buffer, size_t size);

// The item at the path, of any kind; NULL when absent or the path is invalid.
cJSON* rokan_json_get_obj(const cJSON* root, const char* path);
// The object at the path; NULL when absent or not an object.
cJSON* rokan_json_get_object(const cJSON* root, const char* path);
cJSON* rokan_json_get_array(const cJSON* root, const char* path);

int rokan_json_get_int(const cJSON* root, const char* path, int* value);
int rokan_json_get_double(const cJSON* root, const char* path, double* value);
int rokan_json_get_bool(const cJSON* root, const char* path, bool* value);
// Copies at most size-1 bytes and always terminates; -1 also when the text is longer.
int rokan_json_get_string(const cJSON* root, const char* path, char* out, size_t size);

int rokan_json_set_int(cJSON* root, const char* path, int value);
int rokan_json_set_double(cJSON* root, const char* path, double value);
int rokan_json_set_bool(cJSON* root, const char* path, bool value);
int rokan_json_set_string(cJSON* root, const char* path, const char* value);
// Attaches `value` (an object or array) at the path; the tree owns it on success only.
int rokan_json_set_obj(cJSON* root, const char* path, cJSON* value);

// Number of entries of an array or object at the path; -1 when neither.
int rokan_json_get_size(const cJSON* root, const char* path);
// Copies up to `max_items` strings of the array at the path into rows of `item_size`
// bytes. Non-string entries and names that do not fit are skipped. Returns the number
// copied, or -1 when the path is not an array.
int rokan_json_array_get_string_array(const cJSON* root, const char* path, char* out,
                                      size_t item_size, int max_items);

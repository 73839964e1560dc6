// Reading one object of a host file with its members checked: each member
// is taken by name and must be what its reader asks for (a whole number in
// range, a string, true or false ...), and a member that no reader took is
// refused, so that a misspelt name is an error rather than a silent default.
// Failures are thrown as host_file_error naming the member by its place in
// the file ("adapters[0].ports[1].function: ..."); load_host catches them,
// so they never leave the host file's module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

namespace sim {

struct host_file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using host_json = nlohmann::ordered_json;

// A JSON value shown in a message, shortened.
std::string json_excerpt(const host_json &v);

class json_object {
 public:
  // `where` is the object's place ("" for the top level).
  json_object(const host_json &j, std::string where);

  const std::string &where() const { return where_; }
  // The place of a member: "adapters[0].bus".
  std::string place(const char *key) const;
  [[noreturn]] void fail(const char *key, const std::string &problem) const;

  // Whether the member is there and not null (null stands for the default).
  bool has(const char *key) const;
  // The member's value, or null when missing; taking it marks it known.
  const host_json *take(const char *key);
  void ignore(const char *key) { take(key); }

  // The member, when present, into *out; a missing or null member leaves
  // *out as it is.
  void flag(const char *key, bool *out);
  void text(const char *key, std::string *out);
  // A whole number from `least` to `most`, written as a JSON number or as a
  // string in C notation ("0x1924", "4096", "0600").
  void number(const char *key, uint64_t most, uint64_t *out, uint64_t least = 0);
  template <typename T>
  void number(const char *key, uint64_t most, T *out) {
    uint64_t v = static_cast<uint64_t>(*out);
    number(key, most, &v);
    *out = static_cast<T>(v);
  }
  // The same for a number that may be negative.
  void signed_number(const char *key, long long least, long long most, long long *out);
  // A member that must be there.
  const host_json &required(const char *key);

  // An array member, each element read by `each(value, place)`.
  template <typename F>
  void array(const char *key, F each) {
    const host_json *v = take(key);
    if (!v) return;
    if (!v->is_array()) fail(key, "must be an array, not " + json_excerpt(*v));
    for (size_t i = 0; i < v->size(); i++) each((*v)[i], place(key) + "[" + std::to_string(i) + "]");
  }

  // Refuses every member that was not taken.
  void done() const;

 private:
  const host_json &j_;
  std::string where_;
  std::set<std::string> taken_;
};

// Numbers on their own (array elements): the same rules as json_object::number.
uint64_t whole_number(const host_json &v, const std::string &place, uint64_t most);
std::string text_value(const host_json &v, const std::string &place);

}  // namespace sim

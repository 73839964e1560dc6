/*
 * Checks the members of a host file's JSON objects as readers take them by name, and turns every
 * mismatch into a host_file_error that names the member's place. A json_object records each key
 * passed to take, whether directly or through flag, text, number, signed_number, required, ignore
 * or array. done, called after those readers, can then refuse any member that no reader took.
 * Numbers go through whole, which accepts JSON integers, integral floats and strings in C
 * notation, and are range-checked as long double, so a negative or too large value is reported by
 * its own figure.
 */
#include "files/host_json_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

// The longest excerpt a message shows: a longer dump is cut to 37 characters plus "...", which
// makes exactly 40.
constexpr size_t excerpt_length = 40;

// What a number member must be, and what it was instead.
std::string number_problem(bool whole_number, long double least, long double most, const host_json &v) {
  // Only a value that is not whole gets the notation hint; a whole value out of range gets the
  // range instead. An upper bound above LLONG_MAX is printed through uint64_t, so UINT64_MAX shows
  // as itself and not as a wrapped negative.
  if (!whole_number)
    return "must be a whole number (written as a number or in C notation, \"0x1924\"), not " + json_excerpt(v);
  return "must be from " + std::to_string(static_cast<long long>(least)) + " to " +
         (most > static_cast<long double>(LLONG_MAX) ? std::to_string(static_cast<uint64_t>(most))
                                                      : std::to_string(static_cast<long long>(most))) +
         ", not " + json_excerpt(v);
}

// C notation as strtoull reads it, but the whole text and nothing else: no
// sign, no space, no trailing characters.
bool parse_c_number(const std::string &text, uint64_t *out) {
  // A leading digit is required because strtoull would otherwise skip spaces and accept a sign.
  // Base 0 reads "0x" as hex, a leading 0 as octal ("0600" is 384) and anything else as decimal.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // errno must be cleared first, because strtoull sets ERANGE on overflow but never resets it.
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // If end is not at the terminator, text follows the number, as in "12kb", and the string is
  // refused.
  if (errno == ERANGE || *end != '\0') return false;
  *out = v;
  return true;
}

// The number a value stands for, as a signed figure so that a negative one
// can be named; false when it is not a whole number at all.
bool whole(const host_json &v, long double *out) {
  if (v.is_number_unsigned()) *out = static_cast<long double>(v.get<uint64_t>());
  else if (v.is_number_integer()) *out = static_cast<long double>(v.get<int64_t>());
  else if (v.is_number_float()) {
    double d = v.get<double>();
    // A float counts only when it is finite and integral: 4096.0 passes, while 1.5, NaN and
    // infinity fail.
    if (!std::isfinite(d) || std::floor(d) != d) return false;
    *out = d;
  } else if (v.is_string()) {
    std::string text = v.get<std::string>();
    // A leading minus is stripped before the C parse, which refuses signs, and put back on the
    // magnitude, so "-0x10" reads as -16.
    bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude;
    if (!parse_c_number(negative ? text.substr(1) : text, &magnitude)) return false;
    *out = negative ? -static_cast<long double>(magnitude) : static_cast<long double>(magnitude);
  } else {
    // Booleans, null, arrays and objects are never numbers.
    return false;
  }
  return true;
}

}  // namespace

std::string json_excerpt(const host_json &v) {
  std::string text = v.dump();
  if (text.size() > excerpt_length) text = text.substr(0, excerpt_length - 3) + "...";
  return text;
}

json_object::json_object(const host_json &j, std::string where) : j_(j), where_(std::move(where)) {
  // An empty place means the top level, which messages call "the host file".
  if (!j.is_object())
    throw host_file_error((where_.empty() ? std::string("the host file") : where_) + ": must be an object, not " +
                          json_excerpt(j));
}

std::string json_object::place(const char *key) const { return where_.empty() ? key : where_ + "." + key; }

void json_object::fail(const char *key, const std::string &problem) const {
  throw host_file_error(place(key) + ": " + problem);
}

bool json_object::has(const char *key) const {
  auto it = j_.find(key);
  // A null member counts as absent, so null leaves the reader's default.
  return it != j_.end() && !it->is_null();
}

const host_json *json_object::take(const char *key) {
  // The key is marked as taken even when it is missing or null, so done accepts an explicit null
  // for any member a reader asked about.
  taken_.insert(key);
  auto it = j_.find(key);
  return it == j_.end() || it->is_null() ? nullptr : &*it;
}

void json_object::flag(const char *key, bool *out) {
  const host_json *v = take(key);
  if (!v) return;
  // fail is noreturn, so *out is left untouched on a mismatch.
  if (!v->is_boolean()) fail(key, "must be true or false, not " + json_excerpt(*v));
  *out = v->get<bool>();
}

void json_object::text(const char *key, std::string *out) {
  const host_json *v = take(key);
  if (v) *out = text_value(*v, place(key));
}

void json_object::number(const char *key, uint64_t most, uint64_t *out, uint64_t least) {
  const host_json *v = take(key);
  if (!v) return;
  long double n;
  bool is_whole = whole(*v, &n);
  // The comparison is made as long double, so a negative figure or one past most fails here
  // instead of wrapping in the uint64_t cast below.
  if (!is_whole || n < static_cast<long double>(least) || n > static_cast<long double>(most))
    fail(key, number_problem(is_whole, static_cast<long double>(least), static_cast<long double>(most), *v));
  *out = static_cast<uint64_t>(n);
}

void json_object::signed_number(const char *key, long long least, long long most, long long *out) {
  const host_json *v = take(key);
  if (!v) return;
  long double n;
  bool is_whole = whole(*v, &n);
  if (!is_whole || n < least || n > most) fail(key, number_problem(is_whole, least, most, *v));
  *out = static_cast<long long>(n);
}

const host_json &json_object::required(const char *key) {
  const host_json *v = take(key);
  // Missing and null both count as absent, so a null required member is refused too.
  if (!v) throw host_file_error((where_.empty() ? std::string("the host file") : where_) + ": member \"" + key +
                                "\" is required");
  return *v;
}

void json_object::done() const {
  for (auto it = j_.begin(); it != j_.end(); ++it) {
    // Only the first untaken member is reported, together with every taken key, which std::set
    // lists in sorted order.
    if (taken_.count(it.key())) continue;
    std::string known;
    for (const auto &k : taken_) known += (known.empty() ? "" : ", ") + k;
    throw host_file_error((where_.empty() ? std::string() : where_ + ": ") + "unknown member \"" + it.key() +
                          "\" (known here: " + known + ")");
  }
}

uint64_t whole_number(const host_json &v, const std::string &place, uint64_t most) {
  long double n;
  bool is_whole = whole(v, &n);
  // Array elements have no lower bound other than zero.
  if (!is_whole || n < 0 || n > static_cast<long double>(most))
    throw host_file_error(place + ": " + number_problem(is_whole, 0, static_cast<long double>(most), v));
  return static_cast<uint64_t>(n);
}

std::string text_value(const host_json &v, const std::string &place) {
  if (!v.is_string()) throw host_file_error(place + ": must be a string, not " + json_excerpt(v));
  return v.get<std::string>();
}

}  // namespace sim

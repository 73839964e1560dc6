// A small DER encoder for building test inputs: definite lengths in their
// shortest form, plus a few raw escapes for malformed encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace der {

using bytes = std::vector<uint8_t>;

// Encodes a definite length in its shortest form: one octet below 0x80, otherwise big-endian
// octets without leading zeros, preceded by 0x80 plus their count. For example, 200 gives 0x81
// 0xC8, and 0x102 gives 0x82 0x01 0x02.
inline bytes length(size_t n) {
  if (n < 0x80) return {static_cast<uint8_t>(n)};
  bytes be;
  for (size_t v = n; v != 0; v >>= 8) be.insert(be.begin(), static_cast<uint8_t>(v));
  be.insert(be.begin(), static_cast<uint8_t>(0x80 | be.size()));
  return be;
}

// Joins the parts in order; an empty list gives an empty vector.
inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes a single-octet tag, then the length() of the content, then the content itself.
inline bytes tlv(uint8_t tag, const bytes &content) {
  bytes out{tag};
  const bytes len = length(content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// 0x30 and 0x31 are the constructed SEQUENCE and SET tags, and the items are joined as given.
inline bytes seq(std::initializer_list<bytes> items) { return tlv(0x30, cat(items)); }
inline bytes set(std::initializer_list<bytes> items) { return tlv(0x31, cat(items)); }
// [n] constructed, holding the items.
inline bytes ctx(uint8_t n, std::initializer_list<bytes> items) { return tlv(0xA0 | n, cat(items)); }
// [n] primitive, holding raw octets.
inline bytes ctx_prim(uint8_t n, const bytes &content) { return tlv(0x80 | n, content); }
// One content octet holding v as given.
inline bytes integer(uint8_t v) { return tlv(0x02, {v}); }
inline bytes octets(const bytes &content) { return tlv(0x04, content); }
inline bytes null() { return {0x05, 0x00}; }
// content: the identifier's DER content octets.
inline bytes oid(const bytes &content) { return tlv(0x06, content); }

// Identifier contents.
inline const bytes OID_SIGNED_DATA = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline const bytes OID_DATA = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline const bytes OID_SHA384 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
inline const bytes OID_SHA256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline const bytes OID_SHA1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
inline const bytes OID_ECDSA_SHA384 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
inline const bytes OID_ECDSA_SHA256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
inline const bytes OID_CONTENT_TYPE = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
inline const bytes OID_MESSAGE_DIGEST = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};

}  // namespace der

// Builders of firmware image files for tests: unsigned reflash images with a
// correct CRC trailer, and signed images wrapping one in a CMS SignedData
// envelope whose shape each test can bend.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/utils.h"
#include "image/firmware_image.h"
#include "unit/der_builder.h"

namespace image_builder {

using der::bytes;

struct reflash_shape {
  uint32_t type = 3;
  uint32_t subtype = 0;
  uint32_t header_version = 4;
  firmware_version version = {7, 6, 1, 1006};
  uint8_t extra[4] = {0, 0, 0, 0};  // extra version a, b, c, d
  uint32_t ih_size = IMAGE_HEADER_SIZE;  // header region; bytes past 40 are filled with 0xEE
  bytes code = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05};
};

inline bytes code_of_length(size_t n) {
  bytes code(n);
  for (size_t i = 0; i < n; ++i) code[i] = static_cast<uint8_t>(i * 7 + 3);
  return code;
}

// Header region, code and the CRC trailer over both.
inline bytes make_reflash_image(const reflash_shape &want = {}) {
  image_header_t h{};
  h.ih_magic = IMAGE_HEADER_MAGIC;
  h.ih_version = want.header_version;
  h.ih_type = want.type;
  h.ih_subtype = want.subtype;
  h.ih_code_size = static_cast<uint32_t>(want.code.size());
  h.ih_size = want.ih_size;
  h.ih_controller_version_min = uint32_t{want.extra[0]} << 16 | uint32_t{want.extra[1]} << 24;
  h.ih_controller_version_max = uint32_t{want.extra[2]} << 16 | uint32_t{want.extra[3]} << 24;
  h.ih_code_version_a = want.version.a;
  h.ih_code_version_b = want.version.b;
  h.ih_code_version_c = want.version.c;
  h.ih_code_version_d = want.version.d;

  bytes out(std::max<size_t>(want.ih_size, IMAGE_HEADER_SIZE), 0xEE);
  image_header_encode(h, out.data());
  out.resize(want.ih_size);
  out.insert(out.end(), want.code.begin(), want.code.end());
  uint8_t trailer[IMAGE_TRAILER_SIZE];
  image_trailer_encode({crc32_partial(out, 0)}, trailer);
  out.insert(out.end(), trailer, trailer + IMAGE_TRAILER_SIZE);
  return out;
}

// How the CMS envelope is shaped; the defaults give what the parser accepts.
struct cms_shape {
  bytes content_info_type = der::OID_SIGNED_DATA;
  bytes econtent_type = der::OID_DATA;
  bytes digest_alg = der::OID_SHA384;
  bytes signature_alg = der::OID_ECDSA_SHA384;
  bool with_econtent = true;
  bool with_certificates = true;
  bool with_crls = false;
  bool with_signed_attrs = false;
  bool with_unsigned_attrs = false;
  bool signer_by_issuer_serial = false;
  bool digest_null_params = false;
  bool signature_null_params = false;
  int signer_count = 1;
  bytes custom_signed_attrs;  // when set, the whole signedAttrs TLV
  bytes after_content_info;  // appended past the ContentInfo
};

inline bytes signer_info(const cms_shape &want) {
  const bytes sid = want.signer_by_issuer_serial
                        ? der::seq({der::seq({der::set({der::seq({der::oid({0x55, 0x04, 0x03}),
                                                                    der::tlv(0x0C, {'t', 'e', 's', 't'})})})}),
                                    der::integer(0x21)})
                        : der::ctx_prim(0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  const bytes digest_alg = want.digest_null_params ? der::seq({der::oid(want.digest_alg), der::null()})
                                                   : der::seq({der::oid(want.digest_alg)});
  const bytes sig_alg = want.signature_null_params ? der::seq({der::oid(want.signature_alg), der::null()})
                                                   : der::seq({der::oid(want.signature_alg)});
  const bytes signed_attrs =
      !want.custom_signed_attrs.empty() ? want.custom_signed_attrs
      : want.with_signed_attrs
          ? der::ctx(0, {der::seq({der::oid(der::OID_CONTENT_TYPE), der::set({der::oid(der::OID_DATA)})}),
                         der::seq({der::oid(der::OID_MESSAGE_DIGEST), der::set({der::octets(bytes(48, 0xAB))})})})
          : bytes{};
  const bytes unsigned_attrs =
      want.with_unsigned_attrs ? der::ctx(1, {der::seq({der::oid(der::OID_CONTENT_TYPE), der::set({})})}) : bytes{};
  // About the size of a P-384 ECDSA signature. The walker reads ten octets
  // for every header, so a tiny last TLV would itself be refused.
  const bytes signature = der::octets(bytes(102, 0x5A));
  return der::seq({der::integer(3), sid, digest_alg, signed_attrs, sig_alg, signature, unsigned_attrs});
}

// The whole signed file. The content's octets start at the returned offset.
inline bytes make_signed_image(const bytes &content, const cms_shape &want = {}, size_t *content_offset = nullptr) {
  const bytes econtent = want.with_econtent ? der::ctx(0, {der::octets(content)}) : bytes{};
  const bytes encap = der::seq({der::oid(want.econtent_type), econtent});
  const bytes certs = want.with_certificates ? der::ctx(0, {der::seq({der::integer(1)})}) : bytes{};
  const bytes crls = want.with_crls ? der::ctx(1, {der::seq({der::integer(2)})}) : bytes{};
  bytes signers;
  for (int i = 0; i < want.signer_count; ++i) {
    const bytes one = signer_info(want);
    signers.insert(signers.end(), one.begin(), one.end());
  }
  const bytes signed_data = der::seq({der::integer(3), der::set({der::seq({der::oid(der::OID_SHA384)})}), encap,
                                      certs, crls, der::tlv(0x31, signers)});
  bytes out = der::cat({der::seq({der::oid(want.content_info_type), der::ctx(0, {signed_data})}),
                        want.after_content_info});
  if (content_offset != nullptr) {
    // The encapsulated content precedes everything else the builder writes
    // that could look like it.
    auto at = std::search(out.begin(), out.end(), content.begin(), content.end());
    *content_offset = static_cast<size_t>(at - out.begin());
  }
  return out;
}

}  // namespace image_builder

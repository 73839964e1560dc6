// Locates the encapsulated content of a DER CMS SignedData image. Only the
// shape of the envelope is checked; the adapter verifies the signature.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/asn_parser.h"

// 0 with the offset and length of the encapsulated content's octets (both 0
// when the content is absent), or -1 after printing
// "Failed to parse signed image: %d\n" with the walker's code on standard
// output.
int cms_parse(const uint8_t *image_buffer, size_t image_buffer_len, uint32_t *content_offset_out,
              uint32_t *content_length_out);

// Where the encapsulated content's octets lie; what the walk finds.
struct cms_content {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Records the value of the content's OCTET STRING in the cms_content that
// found points at.
asn_error_t cms_handler_content(void *found, asn_tlv_location_t location);

// The tables the walk follows, exposed for tests.
extern const asn_seq_item_t ASN_SEQ_ContentInfo_with_SignedData[];

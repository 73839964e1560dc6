/*
 * Describes a CMS ContentInfo holding SignedData as constant asn_parser tables and walks an image
 * with them to locate the encapsulated content. The tables nest from
 * ASN_SEQ_ContentInfo_with_SignedData down through SignedData, EncapsulatedContentInfo and each
 * SignerInfo. Only cms_handler_content records anything, writing into the cms_content that
 * cms_parse passes as the parser's found pointer.
 */
#include "image/cms_parser.h"

#include <cstdio>

#include "base/messages.h"
#include "report/info_stream.h"

namespace {

// Identifiers: a length octet, then the DER content octets.
constexpr uint8_t ASN_OBJ_ID_PKCS7_Signed_Data[] = {0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t ASN_OBJ_ID_PKCS7_Data[] = {0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr uint8_t ASN_OBJ_ID_Algorithm_SHA384[] = {0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t ASN_OBJ_ID_Algorithm_ECDSA_with_SHA384[] = {0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};

// Signed attributes are walked for shape only: no attribute has a handler.
constexpr asn_handlers_table_entry_t ASN_HANDLERS_NULL_TABLE[] = {{nullptr, nullptr}};

// Context-specific tags [0] and [1]: 0xA0 and 0xA1 when constructed, 0x80 for the primitive [0]
// that names the signer.
constexpr uint8_t CTX_CONSTR_0 = ASN_TAG_CONTEXT_ | ASN_TAG_CONSTR_ | 0;
constexpr uint8_t CTX_CONSTR_1 = ASN_TAG_CONTEXT_ | ASN_TAG_CONSTR_ | 1;
constexpr uint8_t CTX_PRIM_0 = ASN_TAG_CONTEXT_ | 0;

constexpr uint8_t OPT = ASN_FLAG_OPTIONAL;
constexpr uint8_t LAST = ASN_FLAG_LAST_ITEM;

constexpr asn_seq_item_t item(uint8_t tag, uint8_t flags, uint8_t todo, asn_payload_u payload = {nullptr}) {
  return asn_seq_item_t{tag, flags, todo, payload};
}
constexpr asn_payload_u oid(const uint8_t *id) { return {.required_obj_id = id}; }
constexpr asn_payload_u seq(const asn_seq_item_t *table) { return {.nested_seq = table}; }

// The identifier is LAST, yet the attribute's value set that follows is accepted because the armed
// table lookup consumes it before any matching.
constexpr asn_seq_item_t ASN_SEQ_Attribute[] = {
    item(ASN_TAG_OBJ_ID, LAST, ASN_TODO_HANDLER_FROM_TABLE, {.handlers_table = ASN_HANDLERS_NULL_TABLE}),
};

constexpr asn_seq_item_t ASN_SEQ_DigestAlgorithmIdentifier[] = {
    item(ASN_TAG_OBJ_ID, LAST, ASN_TODO_CHECK_OBJ_ID, oid(ASN_OBJ_ID_Algorithm_SHA384)),
};

constexpr asn_seq_item_t ASN_SEQ_SignatureAlgorithmIdentifier[] = {
    item(ASN_TAG_OBJ_ID, LAST, ASN_TODO_CHECK_OBJ_ID, oid(ASN_OBJ_ID_Algorithm_ECDSA_with_SHA384)),
};

// The signer is named by subject key identifier only, and the signed
// attributes are first checked for shape, then offered again to be skipped.
constexpr asn_seq_item_t ASN_SEQ_SignerInfo[] = {
    item(ASN_TAG_INTEGER, 0, ASN_TODO_NOTHING),
    item(CTX_PRIM_0, 0, ASN_TODO_NOTHING),
    item(ASN_TAG_SEQ, 0, ASN_TODO_PARSE_SEQ, seq(ASN_SEQ_DigestAlgorithmIdentifier)),
    item(CTX_CONSTR_0, OPT | ASN_FLAG_CONTINUED, ASN_TODO_PARSE_SET_OF_SEQ, seq(ASN_SEQ_Attribute)),
    item(CTX_CONSTR_0, OPT, ASN_TODO_NOTHING),
    item(ASN_TAG_SEQ, 0, ASN_TODO_PARSE_SEQ, seq(ASN_SEQ_SignatureAlgorithmIdentifier)),
    item(ASN_TAG_OCTET_STRING, 0, ASN_TODO_NOTHING),
    item(CTX_CONSTR_1, OPT | LAST, ASN_TODO_NOTHING),
};

// The eContent [0] is walked as a sequence holding exactly one OCTET STRING, whose value the
// handler records.
constexpr asn_seq_item_t ASN_SEQ_Content[] = {
    item(ASN_TAG_OCTET_STRING, LAST, ASN_TODO_HANDLER, {.handler = cms_handler_content}),
};

constexpr asn_seq_item_t ASN_SEQ_EncapsulatedContentInfo[] = {
    item(ASN_TAG_OBJ_ID, 0, ASN_TODO_CHECK_OBJ_ID, oid(ASN_OBJ_ID_PKCS7_Data)),
    item(CTX_CONSTR_0, OPT | LAST, ASN_TODO_PARSE_SEQ, seq(ASN_SEQ_Content)),
};

// Version and the digest algorithm set are skipped, certificates [0] are required and crls [1]
// optional, and every element of the signer set is walked as a SignerInfo.
constexpr asn_seq_item_t ASN_SEQ_SignedData[] = {
    item(ASN_TAG_INTEGER, 0, ASN_TODO_NOTHING),
    item(ASN_TAG_SET, 0, ASN_TODO_NOTHING),
    item(ASN_TAG_SEQ, 0, ASN_TODO_PARSE_SEQ, seq(ASN_SEQ_EncapsulatedContentInfo)),
    item(CTX_CONSTR_0, 0, ASN_TODO_NOTHING),
    item(CTX_CONSTR_1, OPT, ASN_TODO_NOTHING),
    item(ASN_TAG_SET, LAST, ASN_TODO_PARSE_SET_OF_SEQ, seq(ASN_SEQ_SignerInfo)),
};

}  // namespace

// The [0] wrapper is explicit: its single inner TLV must be the SignedData sequence and must fill
// the wrapper exactly.
const asn_seq_item_t ASN_SEQ_ContentInfo_with_SignedData[] = {
    item(ASN_TAG_OBJ_ID, 0, ASN_TODO_CHECK_OBJ_ID, oid(ASN_OBJ_ID_PKCS7_Signed_Data)),
    item(CTX_CONSTR_0, ASN_FLAG_EXPLICIT | LAST, ASN_TODO_PARSE_SEQ, seq(ASN_SEQ_SignedData)),
};

asn_error_t cms_handler_content(void *found, asn_tlv_location_t location) {
  auto *content = static_cast<cms_content *>(found);
  // Offsets skip the header: an OCTET STRING at 0x40 with header 04 82 01 00 has hdr_size 4 and
  // total 260, giving offset 0x44 and length 256.
  content->offset = location.offset_in_file + location.hdr_size;
  content->length = static_cast<uint32_t>(location.total_size - location.hdr_size);
  return ASN_ERROR_NONE;
}

int cms_parse(const uint8_t *image_buffer, size_t image_buffer_len, uint32_t *content_offset_out,
              uint32_t *content_length_out) {
  // Zero-initialised, so an image without eContent succeeds with offset and length 0; the outputs
  // are written only on success.
  cms_content content;
  asn_parser parser({image_buffer, image_buffer_len}, &content);
  const asn_error_t rc = parser.parse(ASN_SEQ_ContentInfo_with_SignedData, 0, image_buffer_len);
  if (rc != ASN_ERROR_NONE) {
    fprintf(info_stream(), zq_text("Failed to parse signed image: %d\n"), rc);
    return -1;
  }
  *content_offset_out = content.offset;
  *content_length_out = content.length;
  return 0;
}

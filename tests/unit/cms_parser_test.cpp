/*
 * Tests cms_parse, which finds the encapsulated content octets of a DER signed-data image and
 * reports their offset and length. Synthetic images from make_signed_image change one cms_shape
 * field at a time. An accepted shape must yield the offset the builder reports and the payload's
 * length; a refused one must return -1 with an exact stdout text. A fixture also signs the payload
 * with the openssl command line when it is installed, checking that cms_parse and
 * init_image_from_buffer split the file into header, payload and signature at the same points.
 */
#include "image/cms_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "image/firmware_image.h"
#include "unit/image_builder.h"

namespace {

using der::bytes;
using image_builder::cms_shape;
using image_builder::make_reflash_image;
using image_builder::make_signed_image;

// What cms_parse gave back: its code, the content offset and length it wrote, and its stdout text.
struct cms_result {
  int rc;
  uint32_t offset;
  uint32_t length;
  std::string out;
};

// Runs cms_parse on a copy whose capacity is asked to match its size, so the buffer ends at the
// input's last octet. Offset and length start at 0xFFFFFFFF, so values left unwritten cannot pass
// for the expected zeros or offsets.
cms_result parse(const bytes &input) {
  bytes exact = input;
  exact.shrink_to_fit();
  cms_result r{0, 0xFFFFFFFF, 0xFFFFFFFF, ""};
  testing::internal::CaptureStdout();
  r.rc = cms_parse(exact.data(), exact.size(), &r.offset, &r.length);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// One reflash payload shared by every case. Fed to cms_parse raw, it is refused, as the 'an
// unsigned reflash image' case shows.
const bytes payload = make_reflash_image();

// A named change applied to a default cms_shape before the image is built.
struct accept_case {
  const char *name;
  std::function<void(cms_shape &)> shape;
};

TEST(CmsParse, AcceptedShapesYieldTheContentOctets) {
  const accept_case cases[] = {
      {"minimal", [](cms_shape &) {}},
      {"signed attributes", [](cms_shape &s) { s.with_signed_attrs = true; }},
      {"crls", [](cms_shape &s) { s.with_crls = true; }},
      {"unsigned attributes", [](cms_shape &s) { s.with_unsigned_attrs = true; }},
      {"three signers", [](cms_shape &s) { s.signer_count = 3, s.with_signed_attrs = true; }},
      {"bytes after the content info", [](cms_shape &s) { s.after_content_info = bytes(40, 0xFF); }},
  };
  // make_signed_image reports where it placed the content octets. Each accepted shape must yield
  // exactly that offset and the payload's length with nothing printed, even when extra octets
  // follow the content info.
  for (const accept_case &c : cases) {
    SCOPED_TRACE(c.name);
    cms_shape want;
    c.shape(want);
    size_t offset = 0;
    const bytes file = make_signed_image(payload, want, &offset);
    const cms_result r = parse(file);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.offset, offset);
    EXPECT_EQ(r.length, payload.size());
  }
}

// Without encapsulated content the parse still succeeds and writes zero for both offset and
// length.
TEST(CmsParse, AbsentContentGivesZeroOffsetAndLength) {
  cms_shape want;
  want.with_econtent = false;
  const cms_result r = parse(make_signed_image(payload, want));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.length, 0u);
}

struct reject_case {
  const char *name;
  std::function<bytes()> make;
  const char *out;
};

// Builds the signed image for a default shape changed by the callback; refused shapes have no use
// for the content offset.
bytes shaped(const std::function<void(cms_shape &)> &shape) {
  cms_shape want;
  shape(want);
  return make_signed_image(payload, want);
}

TEST(CmsParse, RefusedShapes) {
  // The trailing 'Failed to parse signed image' number pairs with the walker message: 1 with the
  // wrapper-fit error, 2 with unsupported or unreadable headers, 3 with wrong or extra items, and
  // 4 with a wrong identifier. Each case changes one thing about an otherwise accepted image.
  const reject_case cases[] = {
      {"data instead of signedData", [] { return shaped([](cms_shape &s) { s.content_info_type = der::OID_DATA; }); },
       "ASN: Error: Object ID other than required: \nFailed to parse signed image: 4\n"},
      {"encapsulated type other than data",
       [] { return shaped([](cms_shape &s) { s.econtent_type = der::OID_SIGNED_DATA; }); },
       "ASN: Error: Object ID other than required: \nFailed to parse signed image: 4\n"},
      {"SHA-256 digest", [] { return shaped([](cms_shape &s) { s.digest_alg = der::OID_SHA256; }); },
       "ASN: Error: Object ID other than required: \nFailed to parse signed image: 4\n"},
      {"SHA-1 digest", [] { return shaped([](cms_shape &s) { s.digest_alg = der::OID_SHA1; }); },
       "ASN: Error: Object ID other than required: expected len 9, got 5\nFailed to parse signed image: 4\n"},
      {"ECDSA with SHA-256", [] { return shaped([](cms_shape &s) { s.signature_alg = der::OID_ECDSA_SHA256; }); },
       "ASN: Error: Object ID other than required: \nFailed to parse signed image: 4\n"},
      {"issuer and serial signer", [] { return shaped([](cms_shape &s) { s.signer_by_issuer_serial = true; }); },
       "ASN: Error: Wrong item in sequence exp 80, got 30\nFailed to parse signed image: 3\n"},
      {"NULL digest parameters", [] { return shaped([](cms_shape &s) { s.digest_null_params = true; }); },
       "ASN: Error: Unexpected item in sequence\nFailed to parse signed image: 3\n"},
      {"NULL signature parameters", [] { return shaped([](cms_shape &s) { s.signature_null_params = true; }); },
       "ASN: Error: Unexpected item in sequence\nFailed to parse signed image: 3\n"},
      {"no certificates", [] { return shaped([](cms_shape &s) { s.with_certificates = false; }); },
       "ASN: Error: Wrong item in sequence exp a0, got 31\nFailed to parse signed image: 3\n"},
      {"attribute with two values",
       [] {
         return shaped([](cms_shape &s) {
           // The attribute's SEQUENCE holds a NULL after its SET of values, one item more than the
           // walker's table takes.
           s.custom_signed_attrs = der::ctx(
               0, {der::seq({der::oid(der::OID_CONTENT_TYPE), der::set({der::oid(der::OID_DATA)}), der::null()})});
         });
       },
       "ASN: Error: Unexpected item in sequence\nFailed to parse signed image: 3\n"},
      {"content length past its wrapper",
       [] {
         size_t offset = 0;
         // offset is where the content octets start, so the octet before it is the OCTET STRING's
         // length. Raising it by one makes the content end one octet past its wrapper, which gives
         // the 3a > 39 of the message.
         bytes b = make_signed_image(payload, {}, &offset);
         b[offset - 1] += 1;  // the OCTET STRING's one length octet
         return b;
       },
       "ASN: Error: Nested TLV does not fit in the wrapper, 3a > 39\nFailed to parse signed image: 1\n"},
      {"indefinite length",
       [] {
         bytes b = shaped([](cms_shape &) {});
         // Octet 1 is the top-level SEQUENCE's first length octet, and 0x80 makes that length
         // indefinite.
         b[1] = 0x80;
         return b;
       },
       "ASN: Error: Indefinite length (unsupported)\nFailed to parse signed image: 2\n"},
      {"nine length octets",
       [] {
         bytes b = shaped([](cms_shape &) {});
         // 0x89 asks for nine length octets, more than the walker takes.
         b[1] = 0x89;
         return b;
       },
       "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"truncated file",
       [] {
         bytes b = shaped([](cms_shape &) {});
         // Keeping only half the file leaves the top-level SEQUENCE claiming more octets than the
         // image holds.
         b.resize(b.size() / 2);
         return b;
       },
       "ASN: Error: Nested TLV does not fit in the wrapper, 108 > 84\nFailed to parse signed image: 1\n"},
      {"an unsigned reflash image", [] { return payload; },
       "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"top level not a sequence", [] { return der::cat({der::set({der::integer(1)}), bytes(12, 0)}); },
       "ASN: Error: Sequence TLV expected, found tag=0x31 instead\nFailed to parse signed image: 3\n"},
      {"ten bytes", [] { return bytes(10, 0x30); }, "Failed to parse signed image: 2\n"},
  };
  // Every refusal returns -1, and the error detail appears only in the printed text. The ten-octet
  // input prints no walker message, because a header read needs ten readable octets before the
  // last one.
  for (const reject_case &c : cases) {
    SCOPED_TRACE(c.name);
    const cms_result r = parse(c.make());
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, c.out);
  }
}

// Files made by the standard command-line tool, when it is installed.
class CmsOpenssl : public testing::Test {
 protected:
  // Any step that fails returns with ready_ still false, so each test skips in SetUp. dir_ is set
  // only once mkdtemp has created the directory. The certificate is self-signed with a P-384 EC
  // key.
  static void SetUpTestSuite() {
    if (system("command -v openssl >/dev/null 2>&1") != 0) return;
    char tmpl[] = "/tmp/zq_cms_test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::ofstream(dir_ + "/payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(payload.data()), static_cast<std::streamsize>(payload.size()));
    const std::string cmd = "cd " + dir_ +
                            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes"
                            " -keyout key.pem -out cert.pem -subj /CN=zqtest -days 2 >/dev/null 2>&1";
    ready_ = system(cmd.c_str()) == 0;
  }

  // Removes the temporary directory only when SetUpTestSuite created it.
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "openssl is not available";
  }

  // Signs payload.bin with the extra options and returns the DER file, or an empty vector when the
  // command fails. signed.der is removed first, so a failed run cannot return a file left by an
  // earlier call.
  static bytes sign(const std::string &options) {
    const std::string out = dir_ + "/signed.der";
    const std::string cmd = "cd " + dir_ + " && rm -f signed.der && openssl cms -sign -binary -nodetach" +
                            " -outform DER -in payload.bin -signer cert.pem -inkey key.pem -out signed.der " +
                            options + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static inline std::string dir_;
  static inline bool ready_ = false;
};

// -keyid names the signer by key identifier, while -noattr and -nosmimecap vary the signed
// attributes. The content octets found must equal the payload, and the loader must put the header
// up to the offset and the signature after the payload.
TEST_F(CmsOpenssl, SignedFilesOfTheAcceptedShapeParse) {
  for (const char *options : {"-md sha384 -keyid", "-md sha384 -keyid -noattr", "-md sha384 -keyid -nosmimecap"}) {
    SCOPED_TRACE(options);
    bytes file = sign(options);
    ASSERT_FALSE(file.empty());
    const cms_result r = parse(file);
    ASSERT_EQ(r.rc, 0) << r.out;
    ASSERT_LE(size_t{r.offset} + r.length, file.size());
    EXPECT_EQ(bytes(file.begin() + r.offset, file.begin() + r.offset + r.length), payload);

    zqupdate_image_t im{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_image_from_buffer(file, &im), 0);
    // Discards the loader's output; only its result and fields are checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(im.format, IMAGE_FORMAT_SIGNED);
    EXPECT_EQ(im.cms_header_len, r.offset);
    EXPECT_EQ(im.signature_len, file.size() - r.offset - payload.size());
  }
}

// Without -keyid the signer is named by issuer and serial, -nocerts drops the certificates, and
// SHA-256 is a refused digest. Each fails with the same text as the matching synthetic case.
TEST_F(CmsOpenssl, RefusedShapesFromTheTool) {
  struct tool_case {
    const char *options;
    const char *out;
  };
  const tool_case cases[] = {
      {"-md sha384", "ASN: Error: Wrong item in sequence exp 80, got 30\nFailed to parse signed image: 3\n"},
      {"-md sha384 -keyid -nocerts", "ASN: Error: Wrong item in sequence exp a0, got 31\nFailed to parse signed image: 3\n"},
      {"-md sha256 -keyid", "ASN: Error: Object ID other than required: \nFailed to parse signed image: 4\n"},
  };
  for (const tool_case &c : cases) {
    SCOPED_TRACE(c.options);
    const bytes file = sign(c.options);
    ASSERT_FALSE(file.empty());
    const cms_result r = parse(file);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace

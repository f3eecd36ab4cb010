// The kavadrop codec against the protocol's layouts: every datagram, frame
// body and transfer packet written out byte by byte from the tables (not
// taken from the encoder), decoded back, and the typed error of each kind
// of damage; the stream reader cut at every position of a stream, and the
// terminal's reading of requests among bytes that are none.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "kavadrop.h"

namespace {

using namespace kavadrop;

// Bytes from a description: hex pairs, and "text" for its characters.
Bytes B(const std::string& pieces) {
  // Spaces are skipped wherever they stand between pieces, so 03 01 "a" 00 gives four bytes. A NUL
  // is written as the pair 00 outside the quotes.
  Bytes out;
  for (size_t i = 0; i < pieces.size();) {
    char c = pieces[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"') {
      // An opening quote needs its closing one. What stands between them is copied as it is,
      // spaces and digits included.
      size_t end = pieces.find('"', i + 1);
      out.insert(out.end(), pieces.begin() + long(i) + 1, pieces.begin() + long(end));
      i = end + 1;
    } else {
      // Takes two characters at a time, so a hex run needs an even number of digits; spaces may
      // stand between pairs but not inside one.
      out.push_back(uint8_t(std::stoul(pieces.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

uint32_t A(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// The expected bytes below spell this address out as 02005E102030, so the two must change
// together.
const Mac kMac = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
// Seven letters and a NUL. The inner quotes are part of the description that B() reads.
const std::string kMagicHex = "\"BREVANN\" 00";

// ---------------------------------------------------------------- discovery

TEST(KavadropDiscovery, DatagramsAsTheTablesLayThemOut) {
  // Kind 01, the MAC, then four addresses. Unset ones are still sent as zeros, so the layout keeps
  // its length.
  IpConfigRequest req{kMac, {A("10.1.2.3"), 0, 0, 0}};
  EXPECT_EQ(EncodeIpConfigRequest(req),
            B(kMagicHex + " 01 02005E102030 0A010203 00000000 00000000 00000000"));

  // Without settings, the part behind the MAC is the marker 03, a length of 01 and the status
  // byte.
  IpConfigReply valid{kMac, true, kSettingsValid, std::nullopt};
  EXPECT_EQ(EncodeIpConfigReply(valid), B(kMagicHex + " 02 02005E102030 03 01 00"));
  IpConfigReply none{kMac, true, kNoAddress, std::nullopt};
  EXPECT_EQ(EncodeIpConfigReply(none), B(kMagicHex + " 02 02005E102030 03 01 02"));
  // With settings the length byte is 0x11, which is 17: one status byte and four addresses of 4
  // bytes each.
  IpConfigReply fresh{kMac, true, kNewSettings,
                      IpSettings{A("10.9.0.7"), A("255.255.255.0"), A("10.9.0.1"), A("10.9.0.53")}};
  EXPECT_EQ(EncodeIpConfigReply(fresh),
            B(kMagicHex + " 02 02005E102030 03 11 01 0A090007 FFFFFF00 0A090001 0A090035"));

  // The two server checks differ in their kind byte alone, 03 for the check and 04 for the reply;
  // both carry one address.
  EXPECT_EQ(EncodeServerCheck(kServerCheck, A("192.168.5.6")), B(kMagicHex + " 03 C0A80506"));
  EXPECT_EQ(EncodeServerCheck(kServerCheckReply, A("192.168.5.7")), B(kMagicHex + " 04 C0A80507"));

  // And back.
  auto r = DecodeIpConfigRequest(B(kMagicHex + " 01 02005E102030 0A010203 FFFFFF00 0A010201 08080808"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.mac, kMac);
  EXPECT_EQ(r.value.settings, (IpSettings{A("10.1.2.3"), A("255.255.255.0"), A("10.1.2.1"), A("8.8.8.8")}));
  // Decoding the encoder's own output is enough here, because the same bytes were compared with
  // the written table above.
  auto f = DecodeIpConfigReply(EncodeIpConfigReply(fresh));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value.status, kNewSettings);
  EXPECT_EQ(f.value.settings, fresh.settings);
  // The caller names the kind it expects; the damaged cases below show that the other one is
  // refused.
  auto c = DecodeServerCheck(B(kMagicHex + " 04 C0A80507"), kServerCheckReply);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value, A("192.168.5.7"));
}

// Each datagram goes through two decoders. The first reads no further than the kind, so a reply
// cut inside its MAC passes it and fails in the second.
TEST(KavadropDiscovery, DamagedDatagrams) {
  struct Case {
    const char* name;
    std::string bytes;
    Error kind_error;   // DecodeDiscoveryKind, strict magic
    Error reply_error;  // DecodeIpConfigReply, strict magic
  };
  // "kind 0" ends right after its kind byte and still gives bad_kind, so the kind is judged before
  // the length. A length byte of 5 fits neither form, 1 or 17. In "settings cut" the length 0x11
  // promises 16 address bytes and 6 are there.
  const Case cases[] = {
      {"empty", "", Error::truncated, Error::truncated},
      {"magic only", kMagicHex, Error::truncated, Error::truncated},
      {"other letters", "\"BREVANX\" 00 02 02005E102030 03 01 00", Error::bad_magic, Error::bad_magic},
      {"no NUL after the letters", "\"BREVANNX\" 02 02005E102030 03 01 00", Error::bad_magic, Error::bad_magic},
      {"kind 9", kMagicHex + " 09 02005E102030 03 01 00", Error::bad_kind, Error::bad_kind},
      {"kind 0", kMagicHex + " 00", Error::bad_kind, Error::bad_kind},
      {"reply cut in the MAC", kMagicHex + " 02 02005E", Error::none, Error::truncated},
      {"reply cut after the marker", kMagicHex + " 02 02005E102030 03 01", Error::none, Error::truncated},
      {"length byte 5", kMagicHex + " 02 02005E102030 03 05 00", Error::none, Error::bad_length},
      {"settings cut", kMagicHex + " 02 02005E102030 03 11 01 0A090007 FFFF", Error::none, Error::truncated},
      {"a request is no reply", kMagicHex + " 01 02005E102030 00000000 00000000 00000000 00000000", Error::none,
       Error::bad_kind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = B(c.bytes);
    EXPECT_EQ(DecodeDiscoveryKind(d).error, c.kind_error);
    EXPECT_EQ(DecodeIpConfigReply(d).error, c.reply_error);
  }
  // The terminal reads the seven letters only.
  Bytes loose = B("\"BREVANNX\" 02 02005E102030 03 01 00");
  // The same bytes as in the strict case above, with an X where the NUL belongs: Magic::letters
  // lets them pass, the default does not.
  EXPECT_TRUE(DecodeDiscoveryKind(loose, Magic::letters).ok());
  EXPECT_TRUE(DecodeIpConfigReply(loose, Magic::letters).ok());
  // A reply without the marker is still a reply: it carries no status.
  auto bare = DecodeIpConfigReply(B(kMagicHex + " 02 02005E102030"));
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare.value.has_status);
  // Here 07 stands where the marker 03 would be. The reply is accepted, and the bytes behind the
  // MAC are not taken for a status.
  auto other = DecodeIpConfigReply(B(kMagicHex + " 02 02005E102030 07 01 00"));
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other.value.has_status);
  // One address of the four is there.
  EXPECT_EQ(DecodeIpConfigRequest(B(kMagicHex + " 01 02005E102030 0A010203")).error, Error::truncated);
  EXPECT_EQ(DecodeServerCheck(B(kMagicHex + " 03 C0A805"), kServerCheck).error, Error::truncated);
  // A complete server check, refused because the caller asked for the reply kind.
  EXPECT_EQ(DecodeServerCheck(B(kMagicHex + " 03 C0A80506"), kServerCheckReply).error, Error::bad_kind);
}

// ---------------------------------------------------------------- session

TEST(KavadropSessionFrames, RequestsAsTheTableLaysThemOut) {
  struct Case {
    const char* name;
    // Kept as Decoded, so that a frame that fails to build is reported under its case's name.
    Decoded<Bytes> built;
    std::string expect;
  };
  auto frame = [](uint8_t code, const Bytes& data) { return EncodeFrame(code, data); };
  // Text requests are built in two steps, first the body with its NUL, then the frame around it.
  auto text = [&](uint8_t code, const char* t) { return frame(code, EncodeText(t).value); };
  // The second byte is the code plus the data. For TimeSetRequest that is 1 + 12 characters + NUL
  // = 14, or 0E; for FileUpdateRequest 1 + 4 + 4 + 5 + 1 = 15, or 0F. Numbers are little-endian:
  // 70000 is 0x11170 and goes out as 70 11 01 00, and the message number 900 is 0x0384 and goes
  // out as 84 03.
  const Case cases[] = {
      {"MacRequest", frame(kMacRequest, {}), "03 01 03"},
      {"SettingsRequest", frame(kSettingsRequest, {}), "03 01 04"},
      {"TimeSetRequest", text(kTimeSetRequest, "142530061524"), "03 0E 07 \"142530061524\" 00"},
      {"FileCheckRequest", text(kFileCheckRequest, "tnvt.cf"), "03 09 08 \"tnvt.cf\" 00"},
      {"FileUpdateRequest", frame(kFileUpdateRequest, EncodeFileUpdate({kProgramFile, 70000, "a.exe"}).value),
       "03 0F 09 02000000 70110100 \"a.exe\" 00"},
      {"EndSessionRequest", frame(kEndSessionRequest, {}), "03 01 0A"},
      {"DeleteRequest", text(kDeleteRequest, "tnenv.cf"), "03 0A 0B \"tnenv.cf\" 00"},
      {"CopyRequest", frame(kCopyRequest, EncodeTextPair("a", "bc").value), "03 06 0C \"a\" 00 \"bc\" 00"},
      {"RenameRequest", frame(kRenameRequest, EncodeTextPair("x", "y").value), "03 05 0D \"x\" 00 \"y\" 00"},
      {"DosCommandRequest", text(kDosCommandRequest, "md x"), "03 06 0E \"md x\" 00"},
      {"SpaceRequest", frame(kSpaceRequest, {}), "03 01 0F"},
      {"DisplayMsgRequest (the server's 900)", frame(kDisplayMsgRequest, B("84 03")), "03 03 10 84 03"},
      {"UploadRequest", frame(kUploadRequest, {}), "03 01 11"},
      {"VersionRequest", frame(kVersionRequest, {}), "03 01 12"},
      {"ModeRequest", frame(kModeRequest, {}), "03 01 13"},
      {"IpRequest", frame(kIpRequest, {}), "03 01 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.built.ok());
    EXPECT_EQ(c.built.value, B(c.expect));
    auto back = DecodeFrame(c.built.value);
    ASSERT_TRUE(back.ok());
    // Byte 2 is the code, behind the start and the length.
    EXPECT_EQ(back.value.code, c.built.value[2]);
  }
  // Body decoders get the data without the three header bytes, as DecodeFrame would hand it over.
  auto u = DecodeFileUpdate(B("02000000 70110100 \"a.exe\" 00"));
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u.value.kind, kProgramFile);
  EXPECT_EQ(u.value.size, 70000u);
  EXPECT_EQ(u.value.name, "a.exe");
  auto p = DecodeTextPair(B("\"src\" 00 \"dst\" 00"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.first, "src");
  EXPECT_EQ(p.value.second, "dst");
}

// An answer carries the code of its request. In the settings answer the four texts take 8 + 5 + 9
// + 5 = 27 bytes with their NULs, and the code makes 28, or 1C.
TEST(KavadropSessionFrames, AnswersAsTheTableLaysThemOut) {
  EXPECT_EQ(EncodeFrame(kMacRequest, EncodeMacAnswer(kMac)).value, B("03 07 03 02005E102030"));
  EXPECT_EQ(EncodeFrame(kSettingsRequest, EncodeSettingsAnswer({"Brevann", "Demo", "Loopback", "5250"}).value).value,
            B("03 1C 04 \"Brevann\" 00 \"Demo\" 00 \"Loopback\" 00 \"5250\" 00"));
  // Four empty lines still give four NULs, so the length is 5 with the code.
  EXPECT_EQ(EncodeFrame(kSettingsRequest, EncodeSettingsAnswer({}).value).value, B("03 05 04 00 00 00 00"));
  // A missing file is answered with kMissingStamp, twelve zeros, and size 0 rather than with an
  // empty body.
  EXPECT_EQ(EncodeFrame(kFileCheckRequest, EncodeFileCheckAnswer({kMissingStamp, 0}).value).value,
            B("03 10 08 \"000000000000\" 00 \"0\" 00"));
  EXPECT_EQ(EncodeFrame(kTimeSetRequest, EncodeByteAnswer(0)).value, B("03 02 07 00"));
  // The free space is little-endian, while the addresses of the IP answer below keep the order in
  // which they are written.
  EXPECT_EQ(EncodeFrame(kSpaceRequest, EncodeSpaceAnswer(0x01020304)).value, B("03 05 0F 04030201"));
  EXPECT_EQ(EncodeFrame(kIpRequest, EncodeIpAnswer({A("10.9.0.2"), 0, 0, 0})).value,
            B("03 11 14 0A090002 00000000 00000000 00000000"));

  // These bodies are written out by hand again, so a mistake made alike in encoder and decoder
  // would still show.
  auto id = DecodeSettingsAnswer(B("\"Brevann\" 00 \"Demo\" 00 \"Loopback\" 00 \"5250\" 00"));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value, (Identity{"Brevann", "Demo", "Loopback", "5250"}));
  auto fc = DecodeFileCheckAnswer(B("\"101112061524\" 00 \"70000\" 00"));
  ASSERT_TRUE(fc.ok());
  EXPECT_EQ(fc.value.stamp, "101112061524");
  EXPECT_EQ(fc.value.size, 70000u);
  EXPECT_EQ(DecodeSpaceAnswer(B("04030201")).value, 0x01020304u);
  EXPECT_EQ(DecodeIpAnswer(B("0A090002 00000000 00000000 00000000")).value.address, A("10.9.0.2"));
  EXPECT_EQ(DecodeMacAnswer(B("02005E102030")).value, kMac);
  EXPECT_EQ(DecodeByteAnswer(B("01")).value, 1);
}

TEST(KavadropSessionFrames, DamagedFramesAndBodies) {
  struct Case {
    const char* name;
    // Both values are settled while the table is built: the decoders have already run when the
    // loop starts, and the loop just compares.
    Error got, want;
  };
  // One character more than fits: 246 + 9 is 255, past the 254 data bytes of a frame.
  const std::string long_name(246, 'n');
  // Most rows break one rule and keep the others, so the error names the check that caught it. The
  // text with a NUL inside is built with its length, as a plain literal would stop at the NUL.
  // Three NULs satisfy three settings lines, and the fourth finds no end, hence missing_nul and
  // not truncated. 4294967296 is the first number past 32 bits; with ten digits it passes the
  // length test and fails the range test.
  const Case cases[] = {
      {"frame: one byte", DecodeFrame(B("03")).error, Error::truncated},
      {"frame: other start", DecodeFrame(B("04 01 03")).error, Error::bad_start},
      {"frame: L 0", DecodeFrame(B("03 00")).error, Error::bad_length},
      {"frame: shorter than L", DecodeFrame(B("03 05 04 00 00")).error, Error::truncated},
      {"frame: longer than L", DecodeFrame(B("03 01 04 00")).error, Error::bad_length},
      {"frame: 255 data bytes", EncodeFrame(3, Bytes(255, 0)).error, Error::too_long},
      {"text without NUL", DecodeText(B("\"abc\"")).error, Error::missing_nul},
      {"text with a NUL inside", EncodeText(std::string("a\0b", 3)).error, Error::bad_value},
      {"pair without its second text", DecodeTextPair(B("\"a\" 00 \"b\"")).error, Error::missing_nul},
      {"file update without size", DecodeFileUpdate(B("01000000 0500")).error, Error::truncated},
      {"file update without NUL", DecodeFileUpdate(B("01000000 05000000 \"x\"")).error, Error::missing_nul},
      {"file update name too long", EncodeFileUpdate({1, 0, long_name}).error, Error::too_long},
      {"settings: three texts", DecodeSettingsAnswer(B("00 00 00")).error, Error::missing_nul},
      {"settings: 32 characters", DecodeSettingsAnswer(B("\"" + std::string(32, 'x') + "\" 00 00 00 00")).error,
       Error::too_long},
      {"settings: bytes after the fourth are not read", DecodeSettingsAnswer(B("00 00 00 00 41")).error,
       Error::none},
      {"settings: line of 32", EncodeSettingsAnswer({std::string(32, 'x'), "", "", ""}).error, Error::too_long},
      {"file check: size not decimal", DecodeFileCheckAnswer(B("\"000000000000\" 00 \"1x\" 00")).error,
       Error::bad_value},
      {"file check: size past 32 bits", DecodeFileCheckAnswer(B("\"000000000000\" 00 \"4294967296\" 00")).error,
       Error::bad_value},
      {"file check: no size", DecodeFileCheckAnswer(B("\"000000000000\" 00")).error, Error::missing_nul},
      {"MAC of 5", DecodeMacAnswer(B("0102030405")).error, Error::truncated},
      {"MAC of 7", DecodeMacAnswer(B("01020304050607")).error, Error::bad_length},
      {"byte answer empty", DecodeByteAnswer({}).error, Error::truncated},
      {"space of 3", DecodeSpaceAnswer(B("010203")).error, Error::truncated},
      {"IP answer of 4", DecodeIpAnswer(B("0A090002")).error, Error::truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want) << ErrorName(c.got);
  }
  // The accepted side of the same limit: 245 + 9 is exactly 254 data bytes.
  EXPECT_TRUE(EncodeFileUpdate({1, 0, std::string(245, 'n')}).ok()) << "L = name + 10 reaches 255";
}

TEST(KavadropSessionFrames, Stamps) {
  // The fields stand in the order of the text: hour, minute, second, month, day, year.
  EXPECT_EQ(FormatStamp({14, 25, 30, 6, 15, 24}), "142530061524");
  // A four-digit year is cut to its last two digits, here 00. Small fields are padded with a zero.
  EXPECT_EQ(FormatStamp({0, 0, 0, 1, 1, 2000}), "000000010100");
  EXPECT_EQ(ParseStamp("142530061524"), (Stamp{14, 25, 30, 6, 15, 24}));
  // Twelve zeros are a stamp that parses, although no month or day is 0. A caller that must tell a
  // missing file compares the text with kMissingStamp.
  EXPECT_EQ(ParseStamp("000000000000"), (Stamp{0, 0, 0, 0, 0, 0}));
  // Text behind the twelfth character is ignored, but one character too few is refused below.
  EXPECT_EQ(ParseStamp("142530061524 and more"), (Stamp{14, 25, 30, 6, 15, 24}));
  EXPECT_FALSE(ParseStamp("14253006152"));
  EXPECT_FALSE(ParseStamp("1425300615x4"));
  // The minus sign is refused as no digit, so a parsed field cannot be negative.
  EXPECT_FALSE(ParseStamp("-42530061524"));
}

// ---------------------------------------------------------------- file transfer

TEST(KavadropTransfer, PacketsAsRfc1350OpcodesLayThemOut) {
  // Opcode and block are big-endian here, unlike the numbers in the session frames. The name and
  // its NUL end the request; no mode text follows as in RFC 1350.
  EXPECT_EQ(EncodeRrq("tnvt.cf").value, B("0001 \"tnvt.cf\" 00"));
  EXPECT_EQ(EncodeWrq("x").value, B("0002 \"x\" 00"));
  EXPECT_EQ(EncodeData(1, B("41 42")).value, B("0003 0001 41 42"));
  EXPECT_EQ(EncodeData(0x0102, {}).value, B("0003 0102"));
  EXPECT_EQ(EncodeAck(0x0203), B("0004 0203"));
  EXPECT_EQ(EncodeErrorPacket(1, "x not found").value, B("0005 0001 \"x not found\" 00"));
  // One byte more than a block of 512 holds.
  EXPECT_EQ(EncodeData(1, Bytes(513, 0)).error, Error::too_long);

  struct Case {
    const char* name;
    std::string bytes;
    Error error;
    // A packet kind that lacks one of these fields expects it to be 0.
    uint16_t opcode, block, code;
    std::string text;
    size_t data;
  };
  // DATA may be empty, and its length is whatever follows the 4-byte header. An ACK must be
  // exactly 4 bytes, so 3 and 5 give different errors. An ERROR must end at its NUL, even when the
  // text is empty.
  const Case cases[] = {
      {"RRQ", "0001 \"a.exe\" 00", Error::none, kRrq, 0, 0, "a.exe", 0},
      {"WRQ", "0002 \"a\" 00", Error::none, kWrq, 0, 0, "a", 0},
      {"DATA", "0003 0007 010203", Error::none, kData, 7, 0, "", 3},
      {"empty DATA", "0003 0002", Error::none, kData, 2, 0, "", 0},
      {"ACK", "0004 FFFF", Error::none, kAck, 0xFFFF, 0, "", 0},
      {"ERROR", "0005 0001 \"nope\" 00", Error::none, kErrorPacket, 0, 1, "nope", 0},
      {"ERROR without text", "0005 0000 00", Error::none, kErrorPacket, 0, 0, "", 0},
      {"one byte", "00", Error::truncated, 0, 0, 0, "", 0},
      {"opcode 6", "0006 0001", Error::bad_opcode, 6, 0, 0, "", 0},
      {"RRQ without NUL", "0001 \"a\"", Error::missing_nul, 0, 0, 0, "", 0},
      {"ACK of 3", "0004 00", Error::truncated, 0, 0, 0, "", 0},
      {"ACK of 5", "0004 0001 00", Error::bad_length, 0, 0, 0, "", 0},
      {"ERROR after its NUL", "0005 0001 \"x\" 00 41", Error::bad_length, 0, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = DecodeTftp(B(c.bytes));
    EXPECT_EQ(p.error, c.error) << ErrorName(p.error);
    // After a refused packet there is nothing more to compare; the remaining columns of such a row
    // are not looked at.
    if (!p.ok()) continue;
    EXPECT_EQ(p.value.opcode, c.opcode);
    EXPECT_EQ(p.value.block, c.block);
    EXPECT_EQ(p.value.error_code, c.code);
    EXPECT_EQ(p.value.text, c.text);
    EXPECT_EQ(p.value.data.size(), c.data);
  }
}

// ---------------------------------------------------------------- stream reader

// What a reader makes of a stream fed in the given pieces, one line per
// frame or error: "frame CODE LEN" or "error NAME".
std::vector<std::string> frames_of(const Bytes& stream, const std::vector<size_t>& cuts) {
  // The cuts are positions in the stream and must ascend, since each piece runs from the last cut
  // to the next.
  StreamReader r;
  std::vector<std::string> out;
  size_t at = 0;
  auto drain = [&] {
    // An error is a result too and keeps the loop going. It ends when the reader has nothing to
    // report until more bytes come.
    while (auto f = r.NextFrame()) {
      if (f->ok())
        out.push_back("frame " + std::to_string(f->value.code) + " " + std::to_string(f->value.data.size()));
      else
        out.push_back(std::string("error ") + ErrorName(f->error));
    }
  };
  for (size_t cut : cuts) {
    EXPECT_TRUE(r.Feed(ByteView(stream).subspan(at, cut - at)));
    at = cut;
    drain();
  }
  // The rest behind the last cut, or the whole stream when there are no cuts.
  EXPECT_TRUE(r.Feed(ByteView(stream).subspan(at)));
  drain();
  return out;
}

// The same list must come out for every cut. A reader that reported a half-arrived frame as
// damaged, or dropped a lone 0x03 at the end of a piece, would add or lose a line at some
// position.
TEST(KavadropStreamReader, FramesComeOutWholeWhereverTcpCutsThem) {
  // Two requests, a stray byte, a frame with L 0, a longest frame.
  Bytes stream = B("03 01 03  03 09 08 \"tnvt.cf\" 00  7F  03 00  03 FF 10");
  // Length FF is the code and 254 data bytes. The filler holds no 0x03, so a reader that lost its
  // place could not find a false start in it.
  stream.resize(stream.size() + 254, 'z');
  const std::vector<std::string> want = {"frame 3 0", "frame 8 8", "error bad start", "error bad length",
                                         "frame 16 254"};
  EXPECT_EQ(frames_of(stream, {}), want) << "one piece";
  // Runs from 1 to size - 1, so that both pieces hold at least one byte.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(frames_of(stream, {cut}), want);
  }
  // Every position is a cut, so the reader is drained after each single byte.
  std::vector<size_t> every;
  for (size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  EXPECT_EQ(frames_of(stream, every), want) << "one byte at a time";
}

// One reader serves all three parts, so each part must leave the buffer empty for the next.
TEST(KavadropStreamReader, FrameLimitsAndStrayBytes) {
  StreamReader r;
  ASSERT_TRUE(r.Feed(B("41 42 43")));
  auto e = r.NextFrame();
  ASSERT_TRUE(e);
  // Three stray bytes make one error, not three: the reader skips to the next 0x03, or to the end
  // if there is none.
  EXPECT_EQ(e->error, Error::bad_start);
  EXPECT_EQ(r.Buffered(), 0u) << "bytes before any 0x03 are all dropped";
  EXPECT_FALSE(r.NextFrame());

  // The server takes answers of at most 100 bytes.
  Bytes big = B("03 63 04");
  // Length 0x63 is 99, so the frame has 101 bytes in all, one past the limit given below.
  big.resize(101, 0);
  ASSERT_TRUE(r.Feed(big));
  ASSERT_TRUE(r.Feed(B("03 02 07 00")));
  auto f = r.NextFrame(100);
  ASSERT_TRUE(f);
  // The oversized frame is taken whole before the error is returned. Otherwise its data bytes
  // would be searched for a start, and the good frame behind it might be missed.
  EXPECT_EQ(f->error, Error::too_long);
  f = r.NextFrame(100);
  ASSERT_TRUE(f && f->ok());
  EXPECT_EQ(f->value.code, kTimeSetRequest);

  // The buffer has a ceiling.
  EXPECT_FALSE(r.Feed(Bytes(StreamReader::kMaxBuffered + 1, 3)));
  // Feed checks the size before it stores anything, so a refused piece leaves no part of itself
  // behind.
  EXPECT_EQ(r.Buffered(), 0u);
}

// What a reader makes of requests fed in pieces, with a pause (nothing
// more for a while) after each piece when asked: "frame CODE LEN" or
// "error NAME" (with the code of a code that is no request).
std::vector<std::string> requests_of(const std::vector<Bytes>& pieces, bool pause_after_each) {
  // One reader for all pieces, so what one piece leaves unfinished is still there when the next
  // arrives.
  StreamReader r;
  std::vector<std::string> out;
  for (const Bytes& piece : pieces) {
    EXPECT_TRUE(r.Feed(piece));
    // Drained after each piece, as in frames_of, but through NextRequest, which also checks the
    // code and the body's form and not just the length.
    while (auto f = r.NextRequest()) {
      if (f->ok())
        out.push_back("frame " + std::to_string(f->value.code) + " " + std::to_string(f->value.data.size()));
      else if (f->error == Error::bad_code)
        out.push_back("error bad code " + std::to_string(f->value.code));
      else
        out.push_back(std::string("error ") + ErrorName(f->error));
    }
    if (pause_after_each) {
      // Once paused, the reader stops waiting for missing bytes. With 03 20 08 "a" 03 01 13 the
      // first 0x03 promises 34 bytes that are not there, so it is dropped, and the search goes on
      // to 03 01 13, which is a whole request.
      r.Paused();
      while (auto f = r.NextRequest()) out.push_back(f->ok() ? "frame after the pause" : "dropped after the pause");
      // While paused, each result takes at least one byte and nothing is held back as incomplete,
      // so the loop above ends with an empty buffer.
      EXPECT_EQ(r.Buffered(), 0u) << "after a pause nothing is left waiting";
    }
  }
  return out;
}

// Requests may stand among bytes that belong to none, so the reader must find its place again.
// After a refused start it moves to the next 0x03 and does not skip by the length byte, which may
// itself be a stray byte.
TEST(KavadropStreamReader, RequestsResynchroniseAfterBytesThatAreNone) {
  struct Case {
    const char* name;
    // Descriptions for B(), each fed on its own.
    std::vector<const char*> pieces;
    bool pause;  // after each piece
    std::vector<std::string> want;
  };
  // In 03 01 03 01 13 the first three bytes look like a MacRequest, but 01 follows, which starts
  // nothing. The reader then searches inside them, finds 03 01 13 at offset 2 with nothing behind
  // it, and drops the first two bytes as a bad start. In 03 01 12 41 42 there is no such inner
  // start, so the request stands and the loose bytes are reported after it. In 03 02 03 41 03 01
  // 12 the second 0x03 is tried as a start too, which explains the two errors.
  const Case cases[] = {
      {"two requests in one piece", {"03 01 12 03 01 13"}, false, {"frame 18 0", "frame 19 0"}},
      {"a request, then loose bytes", {"03 01 12 41 42"}, false, {"frame 18 0", "error bad start"}},
      {"a frame's start, a pause, a request", {"03 01", "03 01 13"}, true,
       {"dropped after the pause", "frame 19 0"}},
      {"a frame's start and a request in one piece", {"03 01 03 01 13"}, false, {"error bad start", "frame 19 0"}},
      {"a frame's start and a request that follows as it should", {"03 01 03 03 10 84 03"}, false,
       {"error bad start", "frame 16 2"}},
      {"a frame's start alone before a request", {"03 03 01 12"}, false, {"error bad code 1", "frame 18 0"}},
      {"a length of 0", {"03 00 03 01 12"}, false, {"error bad length", "frame 18 0"}},
      {"a code that is no request", {"03 01 63 03 01 12"}, false, {"error bad code 99", "frame 18 0"}},
      {"a code that is no request: its length is not trusted", {"03 05 00 03 01 12"}, false,
       {"error bad code 0", "frame 18 0"}},
      {"a MacRequest with data", {"03 02 03 41 03 01 12"}, false,
       {"error bad length", "error bad length", "frame 18 0"}},
      {"a text without its NUL", {"03 04 08 \"abc\" 03 01 12"}, false, {"error missing NUL", "frame 18 0"}},
      {"two texts with one NUL", {"03 04 0C \"ab\" 00 03 01 12"}, false, {"error missing NUL", "frame 18 0"}},
      {"a file update too short for its kind and size", {"03 05 09 01000000 03 01 12"}, false,
       {"error bad length", "frame 18 0"}},
      {"a file update", {"03 0B 09 01000000 05000000 \"a\" 00"}, false, {"frame 9 10"}},
      {"a text request in pieces", {"03 0C", "08 \"nothere\"", "\".cf\" 00"}, false, {"frame 8 11"}},
      {"a longer frame that never comes whole", {"03 20 08 \"a\""}, false, {}},
      {"the same, then a pause", {"03 20 08 \"a\""}, true, {"dropped after the pause"}},
      {"the same with a request behind it, then a pause", {"03 20 08 \"a\" 03 01 13"}, true,
       {"dropped after the pause", "frame after the pause"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> pieces;
    // The pieces are turned into bytes one by one, so no hex pair or quoted text may run across
    // two of them.
    for (const char* p : c.pieces) pieces.push_back(B(p));
    EXPECT_EQ(requests_of(pieces, c.pause), c.want);
  }

  // Requests without stray bytes come out the same wherever TCP cuts them.
  const Bytes stream = B("03 01 03  03 0C 08 \"nothere.cf\" 00  03 05 0D \"a\" 00 \"b\" 00  03 03 10 84 03  03 01 0A");
  // The stream holds 0x03 in places that start nothing: as the code of the MacRequest and as the
  // last data byte of the display message. Neither may be taken for a start at any cut.
  const std::vector<std::string> want = {"frame 3 0", "frame 8 11", "frame 13 4", "frame 16 2", "frame 10 0"};
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // The reader is not paused between the two pieces. With a pause, a request cut in two would be
    // dropped and not completed.
    const std::vector<Bytes> pieces = {Bytes(stream.begin(), stream.begin() + long(cut)),
                                       Bytes(stream.begin() + long(cut), stream.end())};
    EXPECT_EQ(requests_of(pieces, false), want);
  }
}

// TCP keeps no packet borders, and these packets carry no length of their own. The reader ends a
// DATA packet by the count the caller gives, an ACK by its fixed size, and the rest by their NUL.
TEST(KavadropStreamReader, TransferPacketsByTheirKindsEnds) {
  // A 1100-byte file: DATA 512, 512, 76; the ERROR and RRQ end at their NUL.
  Bytes file(1100);
  // Since 7 is odd, 256 bytes in a row take every value, 0 and 3 included. DATA therefore holds
  // bytes that look like a NUL or part of an opcode, and a reader that went by content would cut
  // it wrongly.
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7);
  Bytes stream;
  auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  for (uint16_t blk = 1; blk <= 3; ++blk) {
    // Blocks count from 1, so block 3 starts at 1024 and has 1100 - 1024 = 76 bytes left.
    size_t from = (blk - 1) * 512u, n = std::min<size_t>(512, file.size() - from);
    add(EncodeData(blk, ByteView(file).subspan(from, n)).value);
  }
  add(B("0005 0001 \"gone\" 00"));
  add(B("0001 \"a.exe\" 00"));
  add(B("0004 0003"));

  // Single bytes cut every field; 516 is a header and a full block, so the first two pieces end
  // exactly with their packets; the last size feeds all at once.
  for (size_t piece : {size_t(1), size_t(3), size_t(100), size_t(516), stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    StreamReader r;
    Bytes got;
    std::vector<std::string> kinds;
    // What is still to come of the file tells the reader how long the next DATA is: 512, then 512
    // of the 588 left, then 76.
    size_t remaining = file.size();
    for (size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(r.Feed(ByteView(stream).subspan(at, std::min(piece, stream.size() - at))));
      while (auto p = r.NextTftp(std::min<size_t>(remaining, 512))) {
        ASSERT_TRUE(p->ok()) << ErrorName(p->error);
        kinds.push_back(std::to_string(p->value.opcode) + ":" + std::to_string(p->value.block) + ":" +
                        p->value.text);
        if (p->value.opcode == kData) {
          got.insert(got.end(), p->value.data.begin(), p->value.data.end());
          // Must happen before the loop asks again, because the next count is worked out from it.
          // Left at 588, the reader would wait for 512 bytes in the last block and swallow the
          // packets behind it.
          remaining -= p->value.data.size();
        }
      }
    }
    EXPECT_EQ(got, file);
    // Each entry is opcode, block and text. The ERROR has no block and shows 0.
    EXPECT_EQ(kinds, (std::vector<std::string>{"3:1:", "3:2:", "3:3:", "5:0:gone", "1:0:a.exe", "4:3:"}));
  }

  // An empty last block; an unknown opcode; a message that never ends.
  StreamReader r;
  // Three things in one piece: a DATA without data, an opcode that is none, and two bytes left
  // over.
  ASSERT_TRUE(r.Feed(B("0003 0002 0009 0003")));
  // With a count of 0 the DATA ends right after its 4-byte header.
  auto p = r.NextTftp(0);
  ASSERT_TRUE(p && p->ok());
  EXPECT_TRUE(p->value.data.empty());
  p = r.NextTftp(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->error, Error::bad_opcode);
  // An unknown opcode costs just its own two bytes; the 0003 behind it stays in the buffer.
  EXPECT_EQ(r.Buffered(), 2u);
  // Without this the 0003 left over would be read as the opcode in front of the next bytes.
  r.Discard();
  Bytes endless = B("0005 0001");
  // Header and the longest text, but no NUL yet: one byte short of where the reader gives up.
  endless.resize(endless.size() + kMaxTftpText, 'x');
  ASSERT_TRUE(r.Feed(endless));
  EXPECT_FALSE(r.NextTftp()) << "512 characters may still end with a NUL";
  // One more x, where the NUL would have to be.
  ASSERT_TRUE(r.Feed(B("78")));
  p = r.NextTftp();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->error, Error::too_long);
  // With no end to the message there is no place to go on from, so the reader drops all it holds.
  EXPECT_EQ(r.Buffered(), 0u);
}

}  // namespace

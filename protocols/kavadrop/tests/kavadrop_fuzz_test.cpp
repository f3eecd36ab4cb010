// Arbitrary bytes into every kavadrop decoder and into the stream reader
// (cut into arbitrary pieces, read as transfer packets, answers or the
// terminal's requests with pauses): nothing may read outside its span (the
// sanitizer build checks), every call ends, the reader's buffer stays under
// its ceiling and always moves on, and whatever decodes encodes back to the
// same bytes. Inputs are random, mutations of valid messages, and every
// prefix of valid messages; the seed is fixed so a failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "kavadrop.h"

namespace {

using namespace kavadrop;

struct Fuzz {
  std::mt19937 rng{0x4B415641};
  size_t below(size_t n) { return n ? size_t(rng() % n) : 0; }
  Bytes random(size_t max) {
    Bytes b(below(max + 1));
    for (auto& x : b) x = uint8_t(rng());
    return b;
  }
  // A valid message with a few bytes changed, cut or grown.
  Bytes mutate(Bytes b) {
    const size_t n = 1 + below(4);
    for (size_t i = 0; i < n && !b.empty(); ++i) {
      switch (below(4)) {
        case 0: b[below(b.size())] = uint8_t(rng()); break;
        case 1: b.resize(below(b.size() + 1)); break;
        case 2: b.insert(b.begin() + long(below(b.size() + 1)), uint8_t(rng())); break;
        default: b[below(b.size())] = uint8_t(below(6)); break;  // small values: opcodes, kinds, NULs
      }
    }
    return b;
  }
};

std::vector<Bytes> seeds() {
  const Mac mac = {1, 2, 3, 4, 5, 6};
  std::vector<Bytes> s = {
      EncodeIpConfigRequest({mac, {0x0100000A, 0, 0, 0}}),
      EncodeIpConfigReply({mac, true, kNewSettings, IpSettings{1, 2, 3, 4}}),
      EncodeIpConfigReply({mac, true, kSettingsValid, std::nullopt}),
      EncodeServerCheck(kServerCheck, 0x0100000A),
      EncodeFrame(kFileCheckRequest, EncodeText("tnvt.cf").value).value,
      EncodeFrame(kFileUpdateRequest, EncodeFileUpdate({1, 70000, "a.exe"}).value).value,
      EncodeFrame(kSettingsRequest, EncodeSettingsAnswer({"a", "b", "c", "d"}).value).value,
      EncodeFrame(kCopyRequest, EncodeTextPair("a", "b").value).value,
      EncodeFrame(kModeRequest).value,
      EncodeFrame(kDisplayMsgRequest, Bytes{0x84, 0x03}).value,
      EncodeRrq("a.exe").value,
      EncodeData(1, Bytes(40, 'd')).value,
      EncodeAck(7),
      EncodeErrorPacket(1, "x not found").value,
  };
  return s;
}

// Runs every decoder on one input and checks what decodes.
void decode_all(const Bytes& in) {
  ByteView v(in);
  for (Magic m : {Magic::letters_and_nul, Magic::letters}) {
    (void)DecodeDiscoveryKind(v, m);
    auto r = DecodeIpConfigReply(v, m);
    if (r.ok() && r.value.has_status && m == Magic::letters_and_nul) {
      Bytes again = EncodeIpConfigReply(r.value);
      ASSERT_LE(again.size(), in.size());
      EXPECT_TRUE(std::equal(again.begin(), again.end(), in.begin()));
    }
  }
  if (auto r = DecodeIpConfigRequest(v); r.ok()) {
    Bytes again = EncodeIpConfigRequest(r.value);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), in.begin()));
  }
  for (uint8_t kind : {uint8_t(kServerCheck), uint8_t(kServerCheckReply)}) {
    if (auto r = DecodeServerCheck(v, kind); r.ok()) {
      Bytes again = EncodeServerCheck(kind, r.value);
      EXPECT_TRUE(std::equal(again.begin(), again.end(), in.begin()));
    }
  }
  if (auto f = DecodeFrame(v); f.ok()) {
    EXPECT_EQ(EncodeFrame(f.value.code, f.value.data).value, in);
  }
  if (auto p = DecodeTftp(v); p.ok()) {
    Decoded<Bytes> again;
    switch (p.value.opcode) {
      case kRrq: again = EncodeRrq(p.value.text); break;
      case kWrq: again = EncodeWrq(p.value.text); break;
      case kData: again = EncodeData(p.value.block, p.value.data); break;
      case kAck: again.value = EncodeAck(p.value.block); break;
      default: again = EncodeErrorPacket(p.value.error_code, p.value.text); break;
    }
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value, in);
  }
  // Bodies: what decodes encodes to a body that decodes the same.
  if (auto t = DecodeText(v); t.ok()) {
    auto e = EncodeText(t.value);
    if (e.ok()) {
      EXPECT_EQ(DecodeText(e.value).value, t.value);
    }
  }
  if (auto p = DecodeTextPair(v); p.ok()) {
    auto e = EncodeTextPair(p.value.first, p.value.second);
    if (e.ok()) {
      EXPECT_EQ(DecodeTextPair(e.value).value.second, p.value.second);
    }
  }
  if (auto u = DecodeFileUpdate(v); u.ok()) {
    auto e = EncodeFileUpdate(u.value);
    if (e.ok()) {
      auto back = DecodeFileUpdate(e.value);
      EXPECT_EQ(back.value.size, u.value.size);
      EXPECT_EQ(back.value.name, u.value.name);
    }
  }
  if (auto s = DecodeSettingsAnswer(v); s.ok()) {
    EXPECT_TRUE(EncodeSettingsAnswer(s.value).ok());
  }
  if (auto c = DecodeFileCheckAnswer(v); c.ok()) {
    auto e = EncodeFileCheckAnswer(c.value);
    if (e.ok()) {
      EXPECT_EQ(DecodeFileCheckAnswer(e.value).value.size, c.value.size);
    }
  }
  (void)DecodeMacAnswer(v);
  (void)DecodeByteAnswer(v);
  (void)DecodeSpaceAnswer(v);
  (void)DecodeIpAnswer(v);
  (void)ParseStamp(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}

TEST(KavadropFuzz, DecodersTakeArbitraryBytes) {
  Fuzz f;
  const auto base = seeds();
  for (const Bytes& s : base)
    for (size_t n = 0; n <= s.size(); ++n) decode_all(Bytes(s.begin(), s.begin() + long(n)));
  for (int i = 0; i < 200000; ++i) {
    decode_all(i % 2 ? f.random(300) : f.mutate(base[f.below(base.size())]));
    if (HasFailure()) {
      ADD_FAILURE() << "at iteration " << i;
      return;
    }
  }
}

TEST(KavadropFuzz, StreamReaderTakesArbitraryStreams) {
  Fuzz f;
  const auto base = seeds();
  for (int i = 0; i < 10000; ++i) {
    // A stream of valid and damaged messages and noise.
    Bytes stream;
    const size_t parts = 1 + f.below(12);
    for (size_t p = 0; p < parts; ++p) {
      Bytes b = f.below(3) == 0 ? f.random(80) : f.mutate(base[f.below(base.size())]);
      stream.insert(stream.end(), b.begin(), b.end());
    }
    StreamReader r;
    size_t at = 0;
    size_t outputs = 0;
    // Transfer packets, frames as the server reads answers, or requests as
    // the terminal reads them (with pauses between some pieces).
    const size_t mode = f.below(3);
    while (at < stream.size()) {
      const size_t n = std::min(stream.size() - at, 1 + f.below(600));
      if (!r.Feed(ByteView(stream).subspan(at, n))) {
        EXPECT_GT(r.Buffered() + n, StreamReader::kMaxBuffered);
        r.Discard();
        continue;
      }
      at += n;
      const bool pause = mode == 2 && f.below(3) == 0;
      for (int round = 0; round < (pause ? 2 : 1); ++round) {
        if (round == 1) r.Paused();
        for (;;) {
          const size_t before = r.Buffered();
          bool got;
          if (mode == 0) {
            auto p = r.NextTftp(f.below(600));
            got = p.has_value();
            if (p && p->ok() && p->value.opcode == kData) {
              EXPECT_LE(p->value.data.size(), kBlockSize);
            }
          } else if (mode == 1) {
            auto fr = r.NextFrame(f.below(4) == 0 ? 100 : kMaxFrameSize);
            got = fr.has_value();
            if (fr && fr->ok()) {
              EXPECT_LE(fr->value.data.size(), kMaxFrameData);
            }
          } else {
            auto fr = r.NextRequest();
            got = fr.has_value();
            if (fr && fr->ok()) {
              // A request is one of the protocol's: a request code, and
              // the encoder makes the same bytes of it.
              EXPECT_TRUE(fr->value.code >= kMacRequest && fr->value.code <= kIpRequest && fr->value.code != 5 &&
                          fr->value.code != 6)
                  << int(fr->value.code);
              EXPECT_TRUE(EncodeFrame(fr->value.code, fr->value.data).ok());
            }
          }
          if (!got) break;
          ++outputs;
          ASSERT_LT(r.Buffered(), before) << "every result takes bytes";
        }
        // After a pause nothing held waits for more.
        if (round == 1) {
          ASSERT_EQ(r.Buffered(), 0u);
        }
      }
      ASSERT_LE(r.Buffered(), StreamReader::kMaxBuffered);
    }
    if (HasFailure()) {
      ADD_FAILURE() << "at stream " << i;
      return;
    }
    (void)outputs;
  }
}

}  // namespace

// Title netplay profiles: registration rules, the title profile and its
// selector, the lock, and the session id and content identity a match
// carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/psx_sha256.h"
#include "mods/runtime/mod_netplay_profile.h"

namespace {

// Exercises the registry of title netplay profiles, which is process-wide state. A test fills a
// record with plain(), edits a few fields and registers it; the registry keeps the pointer and
// picks one record as the title profile. Aspect, session id, state digest and content identity are
// then read through that choice. Setting the match active locks the choice, so the order of
// register, select and activate decides the results. The registry is reset around each test
// because ids, the lock and the selector would otherwise carry over.
class NetplayProfile : public ::testing::Test {
 protected:
  void SetUp() override { psx_mod_netplay_reset_for_tests(); }
  // Many tests register records that live on their own stack. By the time this runs those are
  // gone, so the reset drops the dangling pointers before another test can reach them.
  void TearDown() override { psx_mod_netplay_reset_for_tests(); }

  // Everything but id and version is zero or null, which is a valid profile: no aspects, no player
  // limits, no gate, no settings or loading feature. The strings are not copied, so the arguments
  // have to outlive the record.
  static RODIdeNetplayProfile plain(const char* id, const char* version = "1.0") {
    RODIdeNetplayProfile p{};
    p.id = id;
    p.version = version;
    return p;
  }
};

// 32-bit FNV-1a, written out here so that the expected session id does not come from the code
// under test. Unsigned arithmetic wraps modulo 2^32, as the hash requires, and the cast keeps
// bytes of 0x80 and above from being sign-extended. "a" hashes to 0xE40C292C.
uint32_t fnv1a(const char* text) {
  uint32_t h = 0x811C9DC5u;
  for (const char* c = text; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  return h;
}

TEST_F(NetplayProfile, RegistrationRules) {
  // `edit` turns a valid profile into the case at hand and `want` is the return value of the
  // registration. Lambdas without captures convert to plain function pointers, which keeps the
  // table simple.
  struct Case {
    const char* what;
    void (*edit)(RODIdeNetplayProfile&);
    int want;
  };
  // The cases sit on either side of a limit or leave out one needed field: a version may have 63
  // characters but not 64, a ninth player is too many, and aspects 8 sets bit 3. The seat option
  // case names a complete settings feature, so its maximum of 2 players is what gets it refused.
  static const Case cases[] = {
      {"plain", [](RODIdeNetplayProfile&) {}, 1},
      {"empty id", [](RODIdeNetplayProfile& p) { p.id = ""; }, 0},
      {"no version", [](RODIdeNetplayProfile& p) { p.version = nullptr; }, 0},
      {"63-char version", [](RODIdeNetplayProfile& p) { p.version = "123456789012345678901234567890123456789012345678901234567890123"; }, 1},
      {"64-char version", [](RODIdeNetplayProfile& p) { p.version = "1234567890123456789012345678901234567890123456789012345678901234"; }, 0},
      {"aspects 8", [](RODIdeNetplayProfile& p) { p.aspects = 8; }, 0},
      {"min above max", [](RODIdeNetplayProfile& p) { p.min_players = 3; p.max_players = 2; }, 0},
      {"nine players", [](RODIdeNetplayProfile& p) { p.max_players = 9; }, 0},
      {"gated without settings", [](RODIdeNetplayProfile& p) { p.gated = 1; }, 0},
      {"seat option with 2 players",
       [](RODIdeNetplayProfile& p) { p.settings_package = "s"; p.settings_feature = "f"; p.seat_option = "o"; p.max_players = 2; },
       0},
      {"settings and loading",
       [](RODIdeNetplayProfile& p) {
         p.settings_package = "s"; p.settings_feature = "f";
         // Settings and loading are each complete here, so it is the combination that is refused.
         p.loading_package = "l"; p.loading_feature = "lf"; p.loading_plugin = "lp";
       },
       0},
      {"loading without plugin", [](RODIdeNetplayProfile& p) { p.loading_package = "l"; p.loading_feature = "lf"; }, 0},
  };
  for (const Case& c : cases) {
    // The cases share the id "title". Without a reset the second record would be refused as a
    // duplicate, and the registry would still point at the previous pass's record.
    psx_mod_netplay_reset_for_tests();
    RODIdeNetplayProfile p = plain("title");
    c.edit(p);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.want) << c.what;
  }
}

TEST_F(NetplayProfile, DuplicatesAndTheNinthProfile) {
  // Static storage, because the registry holds these addresses and the id pointers inside them.
  static RODIdeNetplayProfile profiles[9];
  static char ids[9][8];
  for (int i = 0; i < 9; ++i) {
    std::snprintf(ids[i], sizeof ids[i], "p%d", i);
    profiles[i] = plain(ids[i]);
  }
  EXPECT_EQ(psx_mod_register_netplay_profile(&profiles[0]), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&profiles[0]), 1);  // the very record again
  // Same id and same contents at another address. Registering a record again is harmless, but a
  // second record may not claim an id already taken.
  RODIdeNetplayProfile twin = plain("p0");
  EXPECT_EQ(psx_mod_register_netplay_profile(&twin), 0);
  // Seven more fill the registry to its limit of eight. The count shows that the repeated
  // registration of p0 took no second slot.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_mod_register_netplay_profile(&profiles[i]), 1);
  EXPECT_EQ(psx_mod_netplay_profile_count(), 8u);
  EXPECT_EQ(psx_mod_register_netplay_profile(&profiles[8]), 0);
  // Among open profiles the first one registered is the title profile; later ones do not displace
  // it.
  EXPECT_EQ(psx_mod_netplay_profile(), &profiles[0]);
}

TEST_F(NetplayProfile, GatedProfileGivesWayToAnOpenOne) {
  RODIdeNetplayProfile gated = plain("gated");
  // A gated profile has to name a settings feature, or its registration fails.
  gated.gated = 1;
  gated.settings_package = "pkg";
  gated.settings_feature = "feat";
  RODIdeNetplayProfile open1 = plain("open1"), open2 = plain("open2");
  ASSERT_EQ(psx_mod_register_netplay_profile(&gated), 1);
  // With nothing else registered, the gated profile is still used.
  EXPECT_EQ(psx_mod_netplay_profile(), &gated);
  ASSERT_EQ(psx_mod_register_netplay_profile(&open1), 1);
  // The first open profile takes over even though it came later. The second open one changes
  // nothing, so order counts only among open profiles.
  EXPECT_EQ(psx_mod_netplay_profile(), &open1);
  ASSERT_EQ(psx_mod_register_netplay_profile(&open2), 1);
  EXPECT_EQ(psx_mod_netplay_profile(), &open1);
}

TEST_F(NetplayProfile, AspectsAndTheirDefault) {
  RODIdeNetplayProfile p = plain("t");
  // `aspects` is a bit mask and the default is its lowest set bit: 6 (binary 110) gives 1, 4 (100)
  // gives 2, 3 (011) gives 0. An empty mask also gives 0. The function takes the record directly,
  // so nothing is registered yet.
  for (const auto& [aspects, want] : {std::pair{0u, 0}, {6u, 1}, {4u, 2}, {3u, 0}}) {
    p.aspects = aspects;
    EXPECT_EQ(psx_mod_netplay_default_aspect(&p), want) << aspects;
  }
  p.aspects = 6;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_aspect(), 1);
  // Mask 6 allows aspects 1 and 2. Bit 0 is clear and bit 3 is not in the mask, so both requests
  // are refused; 2 is then taken and reported back.
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
  EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
  EXPECT_EQ(psx_mod_netplay_aspect(), 2);
}

TEST_F(NetplayProfile, SessionIdIsTheBaseXorTheVersionHash) {
  // Without a title profile the base comes back unchanged.
  EXPECT_EQ(psx_mod_netplay_session_id(7), 7u);
  RODIdeNetplayProfile p = plain("t", "v1.2");
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // Only the version text enters the hash, so two machines with different versions of a title end
  // up with different session ids from the same base.
  EXPECT_EQ(psx_mod_netplay_session_id(1), 1u ^ fnv1a("v1.2"));
}

TEST_F(NetplayProfile, LockDecidesSavestatesAndTheStateDigest) {
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // no title profile
  RODIdeNetplayProfile p = plain("t");
  // The callback returns a fixed number, so the last check can tell that the digest really comes
  // from the profile.
  p.state_digest = [] { return 0x1234u; };
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // Before the lock the profile changes nothing: savestates work, and its digest is not offered
  // although the callback is set.
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
  psx_mod_netplay_set_active(1);
  // Once active, the profile's own rules apply. This one declares no savestate support, so
  // savestates go off and the digest callback is used.
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0x1234u);
}

TEST_F(NetplayProfile, ContentIdentity) {
  char out[65];
  const std::string upper(64, 'A');
  // Without a profile the base digest passes through, lowered to a-f. The buffer holds 64 digits
  // and a NUL.
  EXPECT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(64, 'a'));
  EXPECT_EQ(psx_mod_netplay_content_identity("", out), 1);
  EXPECT_STREQ(out, "");
  // One digit short is refused, and so is text that is not hexadecimal.
  EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity("g", out), 0);

  RODIdeNetplayProfile p = plain("title", "9");
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // With a profile registered the result is a digest of its own even when no base is given.
  ASSERT_EQ(psx_mod_netplay_content_identity("", out), 1);
  // Domain tag, an empty base (its NUL), id, version, six flag bytes and the
  // empty renderer text.
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  // 31 is the 30 characters of the tag plus its NUL. The texts below are hashed with their NUL
  // too, so that "ab" then "c" cannot give the same bytes as "a" then "bc".
  psx_sha256_update(&ctx, "psx-trusted-netplay-profile-v1", 31);
  psx_sha256_update(&ctx, "", 1);
  psx_sha256_update(&ctx, "title", 6);
  psx_sha256_update(&ctx, "9", 2);
  // All zero because plain() leaves the other fields unset. A change in the order or number of
  // these bytes changes the identity, and both sides of a match have to agree on it.
  const uint8_t flags[6] = {0, 0, 0, 0, 0, 0};
  psx_sha256_update(&ctx, flags, 6);
  psx_sha256_update(&ctx, "", 1);
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  char want[65];
  for (int i = 0; i < 32; ++i) std::snprintf(want + 2 * i, 3, "%02x", digest[i]);
  EXPECT_STREQ(out, want);
}

TEST_F(NetplayProfile, OptionsIdentityNeedsASettingsOrLoadingFeature) {
  // A null pointer is an error, while empty text is accepted even without a profile.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  RODIdeNetplayProfile p = plain("t");
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // A well-formed digest is still refused, because this profile has no options for it to describe.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'B').c_str()), 0);
  // The next record reuses the id "t", which would be refused as a duplicate while `p` is
  // registered.
  psx_mod_netplay_reset_for_tests();
  RODIdeNetplayProfile s = plain("t");
  s.settings_package = "pkg";
  s.settings_feature = "feat";
  ASSERT_EQ(psx_mod_register_netplay_profile(&s), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'B').c_str()), 1);
  // Stored in lower case, like the content identity, so that comparing two machines' texts does
  // not depend on letter case.
  EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), std::string(64, 'b'));
}

TEST_F(NetplayProfile, SelectorMovesTheTitleProfileUntilLocked) {
  // The selectors below are lambdas without captures, and they can name `a` and `b` only because
  // these are static.
  static RODIdeNetplayProfile a = plain("a"), b = plain("b");
  a.aspects = 2;
  b.settings_package = "pkg";
  b.settings_feature = "feat";
  ASSERT_EQ(psx_mod_register_netplay_profile(&a), 1);
  ASSERT_EQ(psx_mod_register_netplay_profile(&b), 1);
  psx_mod_netplay_set_profile_selector([]() -> const RODIdeNetplayProfile* { return &b; });
  // `a` was registered first and would be the title profile; the selector overrides that.
  EXPECT_EQ(psx_mod_netplay_profile(), &b);
  ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'c').c_str()), 1);
  psx_mod_netplay_set_active(1);
  psx_mod_netplay_set_profile_selector([]() -> const RODIdeNetplayProfile* { return &a; });
  EXPECT_EQ(psx_mod_netplay_profile(), &b);  // locked: the selector is not asked
  psx_mod_netplay_set_active(0);
  // Releasing the lock lets the new selector take effect, which moves the title profile from `b`
  // to `a`.
  EXPECT_EQ(psx_mod_netplay_profile(), &a);
  EXPECT_STREQ(psx_mod_netplay_options_identity(), "");  // a move forgets it
  // The aspect is worked out again for the new profile: mask 2 (binary 10) has bit 1 as its
  // lowest. For `b`, with no mask, it was 0.
  EXPECT_EQ(psx_mod_netplay_aspect(), 1);
}

}  // namespace

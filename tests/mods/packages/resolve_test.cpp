// The resolver: activation, validation and order, each package's content,
// consolidation of colliding contributions, the fingerprint, and the
// built-in resolver registry.
#include <gtest/gtest.h>

#include <string>

#include "core/psx_sha256.h"
#include "mods/packages/mod_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using mod_test::feature;
using mod_test::manifest;

namespace {

// Hashes with the resolver's own fingerprint_text, so it serves both for expected fingerprints and
// for the sha256 key of overlay manifests. Since the code under test supplies the hash,
// NothingActive also compares against a literal digest; without that, a changed hash would go
// unnoticed here.
std::string sha(const std::string& text) { return fingerprint_text(text); }

// Builds one [[patch]] table. The main_exe target is located by `address`, other targets by
// `offset`, and either number is written in decimal: 0x80010000 becomes 2147549184. `body`
// supplies the replace, fields or replace_from lines and must end in a newline, because further
// TOML is appended straight after it.
std::string patch(const std::string& feature_id, uint32_t address, const std::string& expected, const std::string& body,
                  const std::string& target = "main_exe") {
  return "\n[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"" + target + "\"\n" +
         (target == "main_exe" ? "address = " : "offset = ") + std::to_string(address) + "\nexpected = \"" + expected +
         "\"\n" + body;
}

// Ends each line with a newline, the last one included: {"a", "b"} gives "a\nb\n". The fingerprint
// is taken over text in that form, so dropping the final newline would change the hash.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Tests write manifests with put(), read them with scan(), then call resolve(), which works from
// the catalog and selections held in store_. A manifest rewritten on disk has to be scanned again
// before resolve() is asked about it.
class Resolve : public mod_test::Store {
 protected:
  // Services and built-in resolvers are set through free functions, so they outlive the store.
  // Clearing them in the destructor covers tests that a failed ASSERT ends early; otherwise a
  // later test would start with leftover registrations.
  ~Resolve() override {
    mod_set_resolver_services({});
    mod_clear_builtin_resolvers_for_tests();
  }
  // `disc` identifies the source image: it is matched against a target's disc_sha256 and forms the
  // first line of the fingerprint text, "source_disc=D" by default.
  ModResolution resolve(const std::string& disc = "D", bool skip_prepared = false) {
    return store_.resolve("kdemo", "", disc, skip_prepared);
  }
};

// The installed package's single feature is off by default and nothing is stored for it, so the
// package is inactive. The plan still succeeds, and the hashed text holds the disc line alone,
// with no trace of the idle package.
TEST_F(Resolve, NothingActive) {
  put("idle", "1.0.0", manifest("idle", "1.0.0", feature("f")));
  scan();
  const ModResolution plan = resolve("D");
  ASSERT_TRUE(plan.ok);
  EXPECT_EQ(plan.fingerprint, sha("source_disc=D\n"));
  // printf 'source_disc=%s\n' D | sha256sum
  EXPECT_EQ(plan.fingerprint, "038d84a9c9185a3d86894e2742cccb5c41923f19aac7de41e40e4291dc7ec1f5");
  // The disc counts even when no package is active, so two images never share the fingerprint of
  // an empty plan here.
  EXPECT_NE(resolve("E").fingerprint, plan.fingerprint);
  EXPECT_TRUE(plan.errors.empty());
  EXPECT_TRUE(plan.selections.empty());
  // A default-constructed result is not ok and has no fingerprint, which keeps a plan that was
  // never filled apart from a successful plan with nothing in it.
  const ModResolution none;
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.fingerprint.empty());
}

// Features that are on by default make their packages active without any stored selection. The
// first half checks the package order and a missing pinned version, the second half how several
// independent errors are gathered in one plan.
TEST_F(Resolve, ActivationValidationOrder) {
  put("zeta", "1.0.0", manifest("zeta", "1.0.0", feature("f", true) + "\n[[dependency]]\nid = \"alpha\"\n"));
  put("alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f", true)));
  // A target game of "*" matches whatever game is resolved, so gamma takes part although it never
  // names kdemo.
  put("gamma", "1.0.0", manifest("gamma", "1.0.0", feature("f", true), 13, "*"));
  put("beta", "1.0.0", manifest("beta", "1.0.0", feature("f", true)));
  scan();
  ModResolution plan = resolve();
  // The streamed text is evaluated only when the assertion fails, so errors[0] is not read from
  // the empty vector of a good plan.
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  std::vector<std::string> order;
  for (const ModPackage* p : plan.packages) order.push_back(p->id);
  // zeta is written first but depends on alpha, so it must come after it. The expected list
  // satisfies the dependency and is in id order as well.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "gamma", "zeta"}));

  // Written directly into the map, because select_version refuses a version that is not installed.
  // The one bad pin empties plan.packages, even though alpha, gamma and zeta still resolve by
  // themselves.
  store_.selections["beta"].version = "9.9.9";
  store_.selections["beta"].features["f"] = ModFeatureSelection{false, true, {}, {}};
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"selected package/version is not installed: beta"});
  EXPECT_TRUE(plan.packages.empty());
  // Removing the entry returns beta to its manifest defaults, so the pinned version adds no error
  // to the next plan.
  store_.selections.erase("beta");

  put("other", "1.0.0", manifest("other", "1.0.0", feature("f", true), 13, "othergame"));
  put("a", "1.0.0", manifest("a", "1.0.0", feature("f", true) + "\n[[dependency]]\nid = \"b\"\n"));
  put("b", "1.0.0", manifest("b", "1.0.0", feature("f", true) + "\n[[dependency]]\nid = \"a\"\n"));
  // `conflicts` goes in front of manifest() because a TOML key written after a table header
  // belongs to that table. Placed in the extra text, it would land inside a [[dependency]] or
  // [[feature]] table and not at the top level.
  put("c", "1.0.0", "conflicts = [\"alpha\"]\n" + manifest("c", "1.0.0", feature("f", true) +
                                                               "\n[[dependency]]\nid = \"alpha\"\nversion = \">=2.0.0\"\n"
                                                               "\n[[dependency]]\nid = \"nothere\"\n"));
  scan();
  plan = resolve();
  // One pass collects the failures in stages: the wrong target first, then unmet dependencies,
  // then conflicts, and cycles last. alpha is installed as 1.0.0, hence the unmet >=2.0.0. The a-b
  // cycle is reported once, under a, and not once for each member.
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"package does not target this game/image: other",
                                                   "c requires alpha >=2.0.0", "c requires enabled package nothere",
                                                   "c conflicts with alpha", "dependency cycle includes a"}));
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.writes.empty());
}

TEST_F(Resolve, StoredValuesAreCheckedOnlyForEnabledFeatures) {
  // Both features declare an option with the id `o`. Stored values are kept per feature, so the
  // two do not share a value.
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f") + feature("g", true) +
                                               "\n[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
                                               "\n[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
  scan();
  // Set directly in the map, since set_feature_option rejects a value its option cannot take.
  // While f is off the bad value is ignored; the same value under the enabled g fails the plan.
  store_.selections["p"].features["f"].values["o"] = "maybe";
  EXPECT_TRUE(resolve().ok);
  store_.selections["p"].features["g"].values["o"] = "maybe";
  EXPECT_EQ(resolve().errors, std::vector<std::string>{"p/g: invalid value for o"});
}

// The default 300 is 0x012C, which u16le encodes as the bytes 2C 01. The guards in the next test
// are chosen around those two bytes.
const std::string kValue = "\n[[option]]\nfeature = \"f\"\nid = \"v\"\nlabel = \"V\"\ntype = \"integer\"\nmin = 0\nmax = 65535\ndefault = 300\n";

TEST_F(Resolve, OptionDrivenAndSparsePatches) {
  // With v at 300, the first patch turns AABBCCDD into AABB2C01 and writes. The second and third
  // encode 2C01 over a guard of 2C01, and the fourth's literals 00 and 22 already stand in its
  // guard, so these three drop out. The fifth changes bytes 0 and 4-5 of a zero guard and writes,
  // which makes two.
  put("p", "1.0.0",
      manifest("p", "1.0.0",
               feature("f", true) + kValue +
                   patch("f", 0x80010000, "AABBCCDD", "replace_from = {option = \"v\", encoding = \"u16le\", offset = 2}\n") +
                   patch("f", 0x80020000, "2C01", "replace_from = {option = \"v\", encoding = \"u16le\"}\n") +
                   patch("f", 0x80030000, "2C01", "replace_from = {option = \"v\", encoding = \"u16le\", omit_when_default = true}\n") +
                   patch("f", 0x80040000, "00112233", "fields = [{offset = 0, replace = \"00\"}, {offset = 2, replace = \"22\"}]\n") +
                   patch("f", 0x80050000, "0000000000000000", "fields = [{offset = 0, replace = \"12\"}, {offset = 4, option = \"v\", encoding = \"u16le\"}]\n")));
  scan();
  ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  ASSERT_EQ(plan.writes.size(), 2u) << "equal to the guard: no write; sparse literals equal to the guard: none";
  // The option covers just the two bytes from offset 2; the bytes around them are filled in from
  // the guard, so the replacement is as long as the guard.
  EXPECT_EQ(hex_bytes(plan.writes[0].replacement), "aabb2c01");
  const ModResolution::Write& sparse = plan.writes[1];
  // A sparse write leaves `replacement` empty and carries its bytes in `fields`, with offsets
  // counted from the start of the guard. Code that reads a write has to look at both forms.
  EXPECT_TRUE(sparse.replacement.empty());
  ASSERT_EQ(sparse.fields.size(), 2u);
  EXPECT_EQ(sparse.fields[1].offset, 4u);
  EXPECT_EQ(hex_bytes(sparse.fields[1].bytes), "2c01");

  // Another value: every option-driven patch writes.
  ASSERT_TRUE(store_.set_feature_option("p", "f", "v", "301"));
  plan = resolve();
  ASSERT_TRUE(plan.ok);
  // 301 is 0x012D, encoded as 2D01, which differs from the guards, so patches one, two, three and
  // five write. The fourth takes no option and still equals its guard.
  EXPECT_EQ(plan.writes.size(), 4u);

  // A value the encoding cannot take (the option's bounds changed after the
  // manifest was read) fails the plan.
  ModPackage& p = store_.catalog.at("p").at("1.0.0");
  // Raising the limit in the catalog lets 70000 pass the option's range check and reach the
  // encoder, where it exceeds the 65535 that a u16 can hold. With the original limit the value
  // would be refused earlier and this error never reached.
  p.options[0].max = 100000;
  store_.selections["p"].features["f"].values["v"] = "70000";
  plan = resolve();
  EXPECT_FALSE(plan.ok);
  EXPECT_EQ(plan.errors.at(0), "p/f: could not encode replace_from option v");
  // This overload reads from the plan and not from the store. With no selections in the plan it
  // falls back to the manifest default, so the stored 70000 does not show through.
  EXPECT_EQ(store_.feature_option_value(plan, "p", "f", "v"), "300") << "a failed plan has no selections";
}

TEST_F(Resolve, MipsSparseFieldAndOrder) {
  // lui a0, 0x8012 ; ori a0, a0, 0x0000 (little-endian)
  const std::string guard = "1280043C" "00008434";
  // 0x80123454 splits into 0x8012 for lui and 0x3454 for ori. The immediate is the low half of
  // each little-endian word, so the bytes are 12 80 at offset 0 and 54 34 at offset 4. The first
  // pair already stands in the guard, which leaves one field. ori zero-extends its immediate, so
  // the upper half needs no carry adjustment.
  put("p", "1.0.0",
      manifest("p", "1.0.0",
               feature("f", true) +
                   "\n[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 4294967295\n"
                   "default = 2148676692\n" +  // 0x80123454
                   patch("f", 0x80010000, guard, "fields = [{offset = 0, option = \"a\", encoding = \"mips_lui_ori_u32\"}]\n") +
                   patch("f", 0x80020000, "00", "replace = \"01\"\norder = 5\n") +
                   patch("f", 0x80020004, "00", "replace = \"02\"\norder = 5\n") +
                   patch("f", 0x80020008, "00", "replace = \"03\"\norder = -1\n")));
  scan();
  const ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  ASSERT_EQ(plan.writes.size(), 4u);
  // Writes are sorted by `order`, lowest first. The fields patch names none and lands between -1
  // and 5; the two with order 5 keep their manifest order, which is ascending address too.
  EXPECT_EQ(plan.writes[0].address, 0x80020008u) << "order -1 first";
  EXPECT_EQ(plan.writes[1].address, 0x80010000u);
  ASSERT_EQ(plan.writes[1].fields.size(), 1u) << "the upper half equals the guard";
  EXPECT_EQ(plan.writes[1].fields[0].offset, 4u);
  EXPECT_EQ(hex_bytes(plan.writes[1].fields[0].bytes), "5434");
  EXPECT_EQ(plan.writes[2].address, 0x80020000u);
  EXPECT_EQ(plan.writes[3].address, 0x80020004u);
}

TEST_F(Resolve, Consolidation) {
  // Two packages making the same change under the same guard are no conflict. They merge into one
  // write, credited to the package that comes first in plan order.
  put("a", "1.0.0", manifest("a", "1.0.0", feature("f", true) + patch("f", 0x80010000, "00000000", "replace = \"01020304\"\n")));
  put("b", "1.0.0", manifest("b", "1.0.0", feature("f", true) + patch("f", 0x80010000, "00000000", "replace = \"01020304\"\n")));
  scan();
  ModResolution plan = resolve();
  ASSERT_TRUE(plan.ok);
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(plan.writes[0].package, "a");

  // a writes 01 02 03 04 from 0x80010000 and b writes 02 03 99 from 0x80010001. The bytes at
  // offsets 1 and 2 agree; at offset 3 a wants 04 and b wants 99. The location therefore covers
  // that single byte, with an exclusive end.
  put("b", "1.0.0", manifest("b", "1.0.0", feature("f", true) + patch("f", 0x80010001, "000000", "replace = \"020399\"\n")));
  scan();
  plan = resolve();
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].location, "main_exe:0x80010003-0x80010004");
  EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at main_exe:0x80010003-0x80010004 with a/f"});

  // The replacements are now equal, but the guards expect 00 and 01 for the byte at 0x80010003.
  // The same original byte cannot satisfy both, so the writes cannot be merged. The patch at
  // 0x80010004 overlaps nothing and adds no error.
  put("b", "1.0.0", manifest("b", "1.0.0", feature("f", true) + patch("f", 0x80010004, "0000", "replace = \"0102\"\n") +
                                               patch("f", 0x80010000, "00000001", "replace = \"01020304\"\n")));
  scan();
  plan = resolve();
  EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f has an incompatible guard at main_exe:0x80010003-0x80010004 with a/f"});

  // Sparse writes owning different bytes of one guard both stay.
  put("a", "1.0.0", manifest("a", "1.0.0", feature("f", true) +
                                               patch("f", 0x80010000, "0000000000000000", "fields = [{offset = 0, replace = \"0102\"}]\n")));
  put("b", "1.0.0", manifest("b", "1.0.0", feature("f", true) +
                                               patch("f", 0x80010000, "0000000000000000", "fields = [{offset = 4, replace = \"0304\"}]\n")));
  scan();
  plan = resolve();
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  // The guards match and the owned bytes, 0-1 and 4-5, do not meet, so there is nothing to merge
  // or refuse even though both writes cover the same eight-byte range.
  EXPECT_EQ(plan.writes.size(), 2u);
}

TEST_F(Resolve, OverlaysAgainstWrites) {
  // 64 hex digits, the length of a SHA-256. The same string must go into the target's disc_sha256
  // and into resolve(), or the package does not match the image.
  const std::string disc = std::string(64, 'd');
  // Writes the payload and a manifest whose sha256 is computed from that payload, so the two agree
  // at scan time. The manifest is spelled out because manifest() has no place for disc_sha256,
  // which must follow the [[target]] header.
  auto with_overlay = [&](const std::string& id, const std::string& payload, const std::string& extra) {
    const fs::path dir = root() / "installed" / id / "1.0.0";
    test_files::write_file(dir / "payload.bin", payload);
    return put(id, "1.0.0",
               "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"N\"\n" + feature("f", true) + extra +
                   "\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"payload.bin\"\nsha256 = \"" +
                   sha(payload) + "\"\n\n[[target]]\ngame_id = \"kdemo\"\ndisc_sha256 = \"" + disc + "\"\n");
  };
  // The overlay puts 41 42 43 44 at 0x1000-0x1003, and the patch at 4097 (0x1001) writes 42 43.
  // Each shared byte agrees, so the overlay and the write both stay in the plan.
  with_overlay("p", "ABCD", patch("f", 4097, "0000", "replace = \"4243\"\n", "disc_user"));
  scan();
  ModResolution plan = resolve(disc);
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  EXPECT_EQ(plan.overlays.size(), 1u);
  EXPECT_EQ(plan.writes.size(), 1u);
  // The patch now wants 44 at 0x1002 where the payload has 43. The overlay and the patch come from
  // the same feature, and that does not excuse the mismatch: p/f is reported against itself.
  with_overlay("p", "ABCD", patch("f", 4097, "0000", "replace = \"4244\"\n", "disc_user"));
  scan();
  plan = resolve(disc);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"p/f collides at disc_user:0x1002-0x1003 with p/f"});
  // A payload that changed after the manifest was read.
  with_overlay("p", "ABCD", "");
  scan();
  // "ABCE" has the same length as "ABCD", so only the hash can reveal the change. No scan follows,
  // which means resolve() itself has to read the payload again.
  test_files::write_file(root() / "installed/p/1.0.0/payload.bin", "ABCE");
  plan = resolve(disc);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"p/f: overlay payload changed after installation"});
  // The overlay's package must be for this disc.
  test_files::write_file(root() / "installed/p/1.0.0/payload.bin", "ABCD");
  // The payload is restored first so that a hash error cannot appear beside the target error.
  EXPECT_EQ(resolve("other").errors, std::vector<std::string>{"package does not target this game/image: p"});
}

bool always_registered(const std::string& id) { return id != "psx.absent"; }

// Ignores the path and the expected hash and builds its media from the declared size alone, so
// tests can point a resource at any existing file. A size of 7 takes the failure path, which
// leaves `out` untouched and writes a message only if the caller passed somewhere to put it.
bool fake_media(const fs::path&, const std::string&, uint64_t size, const std::string&,
                std::shared_ptr<const std::vector<uint8_t>>& out, std::string* message) {
  if (size == 7) {
    if (message) *message = "donor SHA-256 does not match";
    return false;
  }
  out = std::make_shared<const std::vector<uint8_t>>(size, uint8_t{0x5A});
  return true;
}

TEST_F(Resolve, PluginsResourcesAndMedia) {
  const std::string sha64 = std::string(64, 'e');
  put("p", "1.0.0",
      manifest("p", "1.0.0",
               feature("f", true) + feature("g", true) +
                   "\n[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n\n[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n"
                   "\n[[resource]]\nfeature = \"f\"\nid = \"media\"\nlabel = \"M\"\nsize = 16\nsha256 = \"" + sha64 + "\"\n"
                   "\n[[resource]]\nfeature = \"g\"\nid = \"need\"\nlabel = \"N\"\nrequired = true\n"));
  put("q", "1.0.0", manifest("q", "1.0.0", feature("f", true) + "\n[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n"));
  scan();
  // A resource without a path is simply absent; with one, its media loads.
  ASSERT_TRUE(store_.set_feature_resource_path("p", "f", "media", root() / "installed/p/1.0.0/manifest.toml"));
  ModResolution plan = resolve();
  // No services are set yet, so neither plugins nor media can be provided. Each declaration is
  // reported, hence psx.one twice for p/f: duplicates are folded only once a plugin is available.
  // Errors follow package order, then feature order, with plugins ahead of resources.
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/f: trusted plugin is unavailable: psx.one",
                                                   "p/f: trusted plugin is unavailable: psx.one",
                                                   "p/f: media: mod media loading is not available in this build",
                                                   "p/g: required resource not selected: need",
                                                   "q/f: trusted plugin is unavailable: psx.one"}));
  mod_set_resolver_services(ModResolverServices{always_registered, fake_media});
  ASSERT_TRUE(store_.set_feature_resource_path("p", "g", "need", root() / "installed/p/1.0.0/manifest.toml"));
  plan = resolve();
  // p/f names psx.one twice without harm, but a plugin can belong to just one feature, so the
  // claim from q/f collides.
  EXPECT_EQ(plan.errors, std::vector<std::string>{"q/f collides at plugin:psx.one with p/f"});
  ASSERT_TRUE(store_.set_feature_enabled("q", "f", false));
  plan = resolve();
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  EXPECT_EQ(plan.plugins.size(), 1u) << "the same plugin of the same feature once";
  ASSERT_EQ(plan.resources.size(), 2u);
  ASSERT_TRUE(plan.resources[0].data);
  // The length is the 16 declared in the manifest, handed to the loader as `size`, and not the
  // length of the file the path points at.
  EXPECT_EQ(plan.resources[0].data->size(), 16u);
  // Copying a plan copies the shared pointer and not the bytes. That works because the media is
  // const: neither holder can change it under the other.
  const ModResolution copy = plan;
  EXPECT_EQ(copy.resources[0].data.get(), plan.resources[0].data.get()) << "copies share the media";
}

TEST_F(Resolve, SkipPreparedLeavesPreparedInputsOut) {
  put("p", "1.0.0",
      "prepare = \"prep\"\n" + manifest("p", "1.0.0",
                                        feature("f", true) +
                                            "\n[[resource]]\nfeature = \"f\"\nid = \"need\"\nlabel = \"N\"\nrequired = true\n" +
                                            patch("f", 0x80010000, "00", "replace = \"01\"\n")));
  scan();
  // `need` is required and has neither a path nor a default, so a normal resolve of this package
  // fails.
  EXPECT_EQ(resolve().errors, std::vector<std::string>{"p/f: required resource not selected: need"});
  // With skip_prepared set, the missing input is no error and the resource is left out, while the
  // feature's plain patch is still planned.
  const ModResolution plan = resolve("D", true);
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  EXPECT_EQ(plan.writes.size(), 1u);
  EXPECT_TRUE(plan.resources.empty());
}

TEST_F(Resolve, DerivedDiscs) {
  const std::string h = std::string(64, 'c');
  // Neither the hash nor the output size describes the one-byte delta file, yet the only error
  // expected below is the provider count.
  const std::string dd = "\n[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 10\noutput_sha256 = \"" + h + "\"\n";
  test_files::write_file(root() / "installed/p/1.0.0/delta.vcdiff", "d");
  put("p", "1.0.0", manifest("p", "1.0.0", dd + dd));
  scan();
  ASSERT_TRUE(store_.set_enabled("p", true));
  // Providers are counted per [[derived_disc]] table and not per package, so one package declaring
  // two is already too many and is named twice. The package has no features, which is why
  // set_enabled switched it on.
  EXPECT_EQ(resolve().errors, std::vector<std::string>{"more than one derived-disc provider is active: p, p"});
}

TEST_F(Resolve, BuiltinResolvers) {
  // Supplies a write for a manifest that declares no patches. The resolver has to fill in
  // `package` and `feature` itself, and its own package must already be listed in context.active
  // when it runs.
  auto writes_one = [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& context,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
    EXPECT_TRUE(context.active.count(p.id));
    ModResolution::Write w;
    w.address = 0x80010000;
    w.expected = {0};
    w.replacement = {1};
    w.package = p.id;
    w.feature = "f";
    writes.push_back(w);
    return true;
  };
  // The first registration of a name wins. Registering it again, using a spelling that differs
  // only in case, or passing an empty function is refused with false and leaves the earlier entry
  // in place.
  EXPECT_TRUE(mod_register_builtin_resolver("gen", writes_one));
  EXPECT_FALSE(mod_register_builtin_resolver("gen", writes_one));
  EXPECT_FALSE(mod_register_builtin_resolver("Gen", writes_one));
  EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolver{}));
  // Returns false without saying why, so the plan supplies a general message. The next one adds
  // its own error, and then no general message is put beside it.
  EXPECT_TRUE(mod_register_builtin_resolver("silent", [](auto&, auto&, auto&, auto&, auto&) { return false; }));
  EXPECT_TRUE(mod_register_builtin_resolver("loud", [](auto&, auto&, auto&, auto&, std::vector<std::string>& errors) {
    errors.push_back("loud: no");
    return false;
  }));
  // Reports success but leaves `expected`, `replacement` and `fields` empty. Returned writes are
  // checked afterwards, so returning true is not enough to get them into the plan.
  EXPECT_TRUE(mod_register_builtin_resolver("bad", [](const ModPackage& p, auto&, auto&,
                                                      std::vector<ModResolution::Write>& writes, auto&) {
    ModResolution::Write w;
    w.package = p.id;
    w.feature = "f";
    writes.push_back(w);
    return true;
  }));
  // Rewrites the same package with another resolver name, rescans and resolves. The `resolver` key
  // is placed before manifest() so that it stays at the top level of the TOML.
  auto builtin = [&](const std::string& resolver) {
    put("p", "1.0.0", "resolver = \"builtin:" + resolver + "\"\n" + manifest("p", "1.0.0", feature("f", true)));
    scan();
    return resolve();
  };
  EXPECT_TRUE(builtin("gen").ok);
  // This is the second run with "gen", and the count is still one: writes from an earlier plan do
  // not carry over.
  EXPECT_EQ(builtin("gen").writes.size(), 1u);
  EXPECT_EQ(builtin("silent").errors, std::vector<std::string>{"p: built-in resolver failed"});
  EXPECT_EQ(builtin("loud").errors, std::vector<std::string>{"loud: no"});
  EXPECT_EQ(builtin("bad").errors, std::vector<std::string>{"p/f: resolver emitted invalid write"});
  mod_clear_builtin_resolvers_for_tests();
  EXPECT_EQ(builtin("gen").errors, std::vector<std::string>{"p: built-in resolver is unavailable: gen"});
}

TEST_F(Resolve, FingerprintText) {
  const fs::path dir =
      put("p", "1.0.0",
          manifest("p", "1.0.0",
                   feature("f", true) + feature("off") + feature("host", true) +
                       "\n[[option]]\nfeature = \"f\"\nid = \"name\"\nlabel = \"N\"\ntype = \"choice\"\ndefault = \"a:b\"\n"
                       "choice = [{value = \"a:b\", label = \"A\"}, {value = \"c\\\\d\", label = \"C\"}]\n"
                       "\n[[option]]\nfeature = \"off\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
                       "\n[[plugin]]\nfeature = \"host\"\nid = \"psx.host\"\nnetplay = \"host_only\"\n"
                       "\n[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\ndefault = \"art.png\"\n" +
                       patch("f", 0x80012340, "0000", "replace = \"0100\"\n") +
                       patch("f", 0x80012350, "0000000000000000",
                             "fields = [{offset = 0, replace = \"1280\"}, {offset = 4, replace = \"5634\"}]\n")));
  // The default names a file inside the package folder, so the file is created there, before the
  // plan that resolves it.
  test_files::write_file(dir / "art.png", "png");
  scan();
  mod_set_resolver_services(ModResolverServices{always_registered, fake_media});
  ModResolution plan = resolve("D");
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  // Colons separate the parts of a line, so a value escapes its own: a:b is written as a\:b.
  // Disabled features and their options are listed too. A sparse write records the whole guard and
  // then each owned offset=bytes pair, followed by a comma. The resource line holds the full path,
  // so it is built from the temporary folder.
  const std::string text = joined({
      "source_disc=D",
      "p@1.0.0",
      "feature:f=enabled",
      "feature:f:name=a\\:b",
      "feature:off=disabled",
      "feature:off:o=false",
      "main_exe@80012340:0000>0100:p:f",
      "sparse_main_exe@80012350:guard=0000000000000000:owned=0=1280,4=5634,:p:f",
      "resource:p:f:art=" + (dir / "art.png").string(),
  });
  EXPECT_EQ(plan.fingerprint, sha(text));
  ASSERT_EQ(plan.plugins.size(), 1u) << "host-only plugins are in the plan, not in the text";
  // A host-only feature does not change it; a disabled feature's option does.
  ASSERT_TRUE(store_.set_feature_enabled("p", "host", false));
  // The `host` feature has only a host_only plugin, so it has no line in the text and switching it
  // off leaves the hash as it was.
  EXPECT_EQ(resolve("D").fingerprint, plan.fingerprint);
  ASSERT_TRUE(store_.set_feature_option("p", "off", "o", "true"));
  EXPECT_NE(resolve("D").fingerprint, plan.fingerprint);
  ASSERT_TRUE(store_.set_feature_option("p", "f", "name", "c\\d"));
  std::string changed = text;
  // A backslash in a value is doubled: the stored c\d appears as c\\d. The lengths 4 and 19 are
  // those of a\:b and feature:off:o=false, and must follow any change to these strings.
  changed.replace(changed.find("a\\:b"), 4, "c\\\\d");
  changed.replace(changed.find("feature:off:o=false"), 19, "feature:off:o=true");
  EXPECT_EQ(resolve("D").fingerprint, sha(changed));
  EXPECT_EQ(hex_bytes({0x0a, 0xff}), "0aff");
  EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace

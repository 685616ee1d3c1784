/*
 * Tests the delta manifest parser and its helpers. A sound manifest is read into DeltaManifest's
 * fields, and each malformed or out-of-bounds manifest is refused with one exact
 * DamagedArchiveError message. is_delta tells a delta from a full archive, and read_delta_manifest
 * finds delta.json in a zip and checks its declared size. The helpers build JSON by plain
 * concatenation: file() makes one file entry, manifest_with() wraps comma-joined entries in a
 * format-1 manifest from 1.0.0 to 2.0.0, and parsed() turns the outcome into a string so table
 * cases compare directly.
 */
#include "common/install/delta_manifest.h"

#include <gtest/gtest.h>

#include "common/testing/zip_builder.h"

namespace damsul::install {
namespace {

// Both digests are 64 lower-case hex digits, the shape the parser demands of a "sha256". Parsing
// sees only text, so no content is hashed against them.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// Every entry made here has size 3 and kDigestB. `extra` is spliced in before the closing brace,
// so it must start with a comma, as in `, "base": "pkg/a.py"`.
std::string file(const std::string& path, const std::string& extra = "") {
  return R"({"path": ")" + path + R"(", "size": 3, "sha256": ")" + kDigestB + "\"" + extra + "}";
}

// Most cases list this entry because the parser refuses a manifest that lists no main.py.
const std::string kMain = file("main.py");
// The name must be app-<to>.zip; the "another archive" case shows that any other name is refused.
const std::string kArchive =
    R"("archive": {"name": "app-2.0.0.zip", "sha256": ")" + kDigestA + R"(", "size": 1000})";

// A manifest of release 1.0.0 to 2.0.0 with these files and folders (JSON
// array elements).
std::string manifest_with(const std::string& files, const std::string& folders = "") {
  // `files` and `folders` go into the arrays as given, so callers join several entries with ","
  // themselves.
  return R"({"format": 1, "from": "1.0.0", "to": "2.0.0", )" + kArchive + R"(, "folders": [)" +
         folders + R"(], "files": [)" + files + "]}";
}

// Builds paths such as "d/d/.../f" that lie deeper than the parser's folder limit.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// "ok" or the refusal's message.
std::string parsed(const std::string& text) {
  // Only DamagedArchiveError is turned into a message; any other exception escapes and fails the
  // test.
  try {
    parse_delta_manifest(text);
    return "ok";
  } catch (const DamagedArchiveError& e) {
    return e.message();
  }
}

TEST(DeltaManifestTest, ASoundManifestIsReadWhole) {
  // The three paths are in byte order ("config.py" < "main.py" < "pkg/b.py"), which the parser
  // requires; only pkg/b.py names a base.
  const DeltaManifest manifest = parse_delta_manifest(manifest_with(
      file("config.py") + "," + kMain + "," + file("pkg/b.py", R"(, "base": "pkg/a.py")"),
      R"("assets/empty")"));
  EXPECT_EQ(manifest.from_version, "1.0.0");
  EXPECT_EQ(manifest.to_version, "2.0.0");
  EXPECT_EQ(manifest.archive_name, "app-2.0.0.zip");
  EXPECT_EQ(manifest.archive_sha256, kDigestA);
  EXPECT_EQ(manifest.archive_size, 1000u);
  EXPECT_EQ(manifest.folders, std::vector<std::string>{"assets/empty"});
  ASSERT_EQ(manifest.files.size(), 3u);
  EXPECT_EQ(manifest.files[2].path, "pkg/b.py");
  EXPECT_EQ(manifest.files[2].base, "pkg/a.py");
  // An entry without "base" gives nullopt, not an empty string.
  EXPECT_EQ(manifest.files[1].base, std::nullopt);
  // The total is the sum of the entries' "size" fields: three files of 3 bytes give 9.
  EXPECT_EQ(manifest.total_size(), 9u);
  // A content member is named "content/" followed by the digest.
  EXPECT_EQ(delta_content_member(kDigestB), "content/" + kDigestB);
}

TEST(DeltaManifestTest, AManifestFromOutsideIsBoundedAndItsPathsStayInside) {
  const std::string refused = "the delta's manifest ";
  const std::string not_plain = refused + "has a path that is not a plain relative path";
  // Each case pairs a manifest text with the exact outcome. The struct is unnamed because the
  // table is its only use.
  const struct {
    const char* name;
    std::string text;
    std::string outcome;
  } cases[] = {
      {"no JSON", "{", refused + "is no JSON text"},
      {"no object", "[]", refused + "is no JSON object"},
      {"nested too deep", std::string(5, '[') + std::string(5, ']'), refused + "nests too deep"},
      {"another format", R"({"format": 2})", refused + "is of a format this program does not read"},
      {"no from", R"({"format": 1, "to": "2.0.0"})", refused + "has no \"from\""},
      {"a from that is no version", R"({"format": 1, "from": "1.0/../x", "to": "2.0.0"})",
       refused + "has a \"from\" that is no version"},
      {"another archive than the version's",
       R"({"format": 1, "from": "1.0.0", "to": "2.0.0", "archive": {"name": "evil.zip"}})",
       refused + "names another full archive than app-2.0.0.zip"},
      {"a negative size",
       manifest_with(R"({"path": "main.py", "size": -1, "sha256": ")" + kDigestB + "\"}"),
       refused + "has a \"size\" that is no size up to 8589934592"},
      {"a size past every patch",
       manifest_with(R"({"path": "main.py", "size": 8589934593, )"
                     R"("sha256": ")" +
                     kDigestB + "\"}"),
       refused + "has a \"size\" that is no size up to 8589934592"},
      {"an upper-case digest",
       manifest_with(R"({"path": "main.py", "size": 1, "sha256": ")" + std::string(64, 'A') +
                     "\"}"),
       refused + "has a \"sha256\" that is no 64 lower-case hex digits"},
      {"files no list",
       R"({"format": 1, "from": "1.0.0", "to": "2.0.0", )" + kArchive +
           R"(, "folders": [], "files": {}})",
       refused + "has a \"files\" that is no list"},
      {"a file that is no object", manifest_with(kMain + R"(, "main.py")"),
       refused + "lists a file that is no object"},
      {"a folder that is no text", manifest_with(kMain, "5"),
       refused + "lists a folder that is no text"},
      {"no entry script", manifest_with(file("config.py")), refused + "lists no main.py"},
      {"out of order", manifest_with(kMain + "," + file("config.py")),
       refused + "lists its files out of order or twice: 'config.py'"},
      {"twice", manifest_with(kMain + "," + kMain),
       refused + "lists its files out of order or twice: 'main.py'"},
      {"a parent folder", manifest_with(file("../x") + "," + kMain), not_plain},
      {"a dot folder", manifest_with(file("./x") + "," + kMain), not_plain},
      {"a root", manifest_with(file("/etc/x") + "," + kMain), not_plain},
      {"a drive", manifest_with(file("C:/x") + "," + kMain), not_plain},
      {"a backslash", manifest_with(kMain + "," + file("pkg\\\\x")), not_plain},
      {"an empty part", manifest_with(kMain + "," + file("pkg//x")), not_plain},
      {"a device name", manifest_with(kMain + "," + file("nul.txt")), not_plain},
      {"a trailing dot", manifest_with(kMain + "," + file("x.")), not_plain},
      {"an empty path", manifest_with(file("") + "," + kMain), not_plain},
      {"a base that climbs out",
       manifest_with(file("a", R"(, "base": "../../secret")") + "," + kMain), not_plain},
      {"a folder that climbs out", manifest_with(kMain, R"("..")"), not_plain},
      {"letter case only", manifest_with(file("A.py") + "," + file("a.py") + "," + kMain),
       refused + "lists a path that cannot be made: member 'a.py' lands on the path of another "
                 "member"},
      {"a file where a folder goes", manifest_with(kMain + "," + file("x") + "," + file("x/y")),
       refused + "lists 'x' as a file and as a folder"},
      {"a file where a folder goes, in another case",
       manifest_with(file("X") + "," + kMain + "," + file("x/y")),
       refused + "lists a path that cannot be made: member 'x/y' lands on the path of another "
                 "member"},
      {"an empty folder that is a file", manifest_with(kMain, R"("main.py")"),
       refused + "lists 'main.py' as a file and as a folder"},
      {"too deep", manifest_with(file(repeated("d/", 65) + "f") + "," + kMain),
       refused + "lists a path that cannot be made: member '" + repeated("d/", 60) +
           "...' lies too deep in folders"},
  };
  // Some cases need tracing. "A.py" sorts before "a.py" byte-wise, so it passes the order check
  // but lands on the same path when letter case is folded. Five nested arrays already pass the
  // depth bound. Sizes are bounded at 8589934592, so -1 and that bound plus one both fail. The
  // "too deep" message cuts the member's name to its first 120 characters and adds "...".
  for (const auto& c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.name);
    // Comparing whole messages pins both the prefix and the reason of each refusal.
    EXPECT_EQ(parsed(c.text), c.outcome);
  }
}

TEST(DeltaManifestTest, ADeltaIsKnownByItsManifestAndNoEntryScript) {
  const std::string manifest = manifest_with(kMain);
  const struct {
    const char* name;
    std::vector<testing::ZipEntry> members;
    bool delta;
  } cases[] = {
      {"a delta", {{.name = "delta.json", .data = manifest}, {.name = "content/x"}}, true},
      {"a full archive", {{.name = "main.py"}, {.name = "config.py"}}, false},
      {"a payload that ships a delta.json of its own",
       {{.name = "delta.json", .data = manifest}, {.name = "main.py"}},
       false},
      {"a manifest in a folder", {{.name = "pkg/delta.json", .data = manifest}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The zip is built in memory and opened from it, so no file on disk is involved.
    const ZipArchive archive(memory_file(testing::build_zip(c.members)));
    EXPECT_EQ(is_delta(archive), c.delta);
  }
}

TEST(DeltaManifestTest, TheManifestIsReadFromTheArchiveWithinItsBound) {
  // With `.deflate` the manifest must be read through decompression.
  const ZipArchive sound(memory_file(
      testing::build_zip({{.name = "delta.json", .data = manifest_with(kMain), .deflate = true}})));
  EXPECT_EQ(read_delta_manifest(sound).files.size(), 1u);
  // An archive without delta.json is refused rather than read as an empty manifest.
  const ZipArchive none(memory_file(testing::build_zip({{.name = "main.py"}})));
  EXPECT_THROW(read_delta_manifest(none), DamagedArchiveError);
  // A size declared past the bound is refused before anything is read.
  const ZipArchive huge(memory_file(testing::build_zip(
      {{.name = "delta.json", .data = "{}", .declared_size = MOST_MANIFEST_BYTES + 1}})));
  // The stored data is only "{}", so the refusal can come only from the size the zip header
  // declares.
  EXPECT_THROW(read_delta_manifest(huge), DamagedArchiveError);
}

}  // namespace
}  // namespace damsul::install
